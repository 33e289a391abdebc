// The installer's window: copies the release folder's files into the install folder with a
// progress bar, creates the menu entries and the desktop entry, and can start the program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "setup/common/SetupCommon.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// Lists every entry below Folder depth first (symbolic links are listed, never followed): adds
// each file's full path to List and its size to Total. With Only, just the entries whose path
// relative to Folder is in Only are taken.
void CollectFiles(const std::string& Folder, std::vector<std::string>& List, int64_t& Total,
                  const std::set<std::string>* Only = nullptr);
// The copy's chunk size: a hundredth of Total, at least 1 MiB and at most 20 MiB.
int64_t ChunkSizeFor(int64_t Total);
// Copies Source to Destination chunk by chunk, calling Progress with each chunk's size after it
// is written. Does nothing when Source does not exist; skips the file when Destination's folder
// cannot be made. Keeps the mode bits, copies a symbolic link as a link, and writes under a fresh
// temporary name (O_EXCL, never through a link) renamed into place. A file that cannot be read or
// written raises std::system_error (the temporary file is removed).
void CopyFileWithProgress(const std::string& Source, const std::string& Destination, int64_t ChunkSize,
                          const std::function<void(int64_t)>& Progress);
// The same into Rel below the folder DestFd, walking to Rel's folder one name at a time without
// following a link (missing folders are made); a link or file where a folder is wanted raises
// std::system_error naming it.
void CopyFileWithProgressAt(const std::string& Source, int DestFd, const std::string& Rel, int64_t ChunkSize,
                            const std::function<void(int64_t)>& Progress);
// Writes the help entry: a desktop entry of Type=Link with the address; raises std::system_error.
void WriteUrlShortcut(const std::string& File, const std::string& Url);
// The welcome text of Memo1 (55 lines).
std::string WelcomeText();

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    // Dialogs and Launcher: null uses the real message boxes and program starter.
    explicit TForm1(QWidget* Parent = nullptr, TSetupDialogs* Dialogs = nullptr, TLauncher* Launcher = nullptr);
    ~TForm1() override;

    // --- Components ------------------------------------------------------------------------
    QLabel* Image1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button3 = nullptr; // "浏览..."
    QLabel* Label2 = nullptr;       // progress status
    QProgressBar* ProgressBar1 = nullptr;
    QFrame* Bevel1 = nullptr;
    QCheckBox* CheckBox1 = nullptr; // "安装后打开"
    QPushButton* Button1 = nullptr; // "安装"
    QPushButton* Button2 = nullptr; // "取消"

    // --- Fields ----------------------------------------------------------------------------
    // The folder whose files are installed: the installer's own folder.
    std::string SourceFolder;
    int64_t TotalSize = 0;
    int64_t CopiedSize = 0;
    // Whether an install is running, and whether "取消" asked it to stop.
    bool Installing = false;
    bool CancelRequested = false;
    // The bar positions and status texts in the order shown (tests read them).
    std::vector<int> BarHistory;

    // --- Handlers --------------------------------------------------------------------------
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    // The install sequence; true when it completed (the window then closes).
    bool Install();
    void CopyProgress(int64_t ChunkSize);

  protected:
    void closeEvent(QCloseEvent* Event) override;

  private:
    void SetStatus(const char* Text);
    void SetBar(int Position);
    bool CheckTarget(std::string& Folder);
    void StartProgram(const std::string& Folder);

    std::unique_ptr<TSetupDialogs> OwnDialogs;
    TSetupDialogs* Dialogs;
    TLauncher* Launcher;
};
