#include "platform/qt/Sound.h"

#include <QCoreApplication>
#include <QFile>
#include <QSoundEffect>
#include <QUrl>

#include <map>
#include <memory>

// Outside any namespace: the macro declares the resource library's initialiser.
static void InitSoundResources() {
    static const bool Done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)Done;
}

namespace {

bool Muted = false;
TSoundObserver Observer = nullptr;

std::string LowerAscii(std::string_view Text) {
    std::string Result(Text);
    for (char& C : Result)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return Result;
}

// One effect per sound, created at its first use and kept for the program's life, so that a
// sound still playing is never cut off by the next call.
QSoundEffect* EffectFor(const std::string& Key, const std::string& Path) {
    static std::map<std::string, QSoundEffect*> Effects;
    auto It = Effects.find(Key);
    if (It != Effects.end()) return It->second;
    auto* Effect = new QSoundEffect(QCoreApplication::instance());
    Effect->setSource(QUrl(QStringLiteral("qrc") + QString::fromStdString(Path)));
    Effect->setLoopCount(1);
    Effects.emplace(Key, Effect);
    return Effect;
}

} // namespace

std::string WaveResourcePath(std::string_view Name) {
    const std::string Key = LowerAscii(Name);
    if (Key == "error") return ":/sounds/ERROR.wav";
    if (Key == "success") return ":/sounds/SUCCESS.wav";
    return {};
}

bool PlayWaveResource(std::string_view Name) {
    const std::string Key = LowerAscii(Name);
    const std::string Path = WaveResourcePath(Key);
    if (Path.empty()) return false;
    if (Observer) Observer(Key);
    if (Muted || !QCoreApplication::instance()) return true;
    InitSoundResources();
    if (!QFile::exists(QString::fromStdString(Path))) return true;
    // QSoundEffect loads and plays in the background; without an output device its status turns
    // to Error and nothing is heard.
    QSoundEffect* Effect = EffectFor(Key, Path);
    if (Effect->status() == QSoundEffect::Error) return true;
    Effect->play();
    return true;
}

void PlayErrorSound() {
    PlayWaveResource("error");
}
void PlaySuccessSound() {
    PlayWaveResource("success");
}

void SetSoundMuted(bool Value) {
    Muted = Value;
}
bool SoundMuted() {
    return Muted;
}
void SetSoundObserver(TSoundObserver Value) {
    Observer = Value;
}
