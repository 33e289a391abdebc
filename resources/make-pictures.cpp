// Draws the program's two pictures: the start-up picture (563 x 202, PNG) and the sign-up picture
// (258 x 258, JPEG, a code pattern drawn from the sign-up address). Run by hand:
//   g++ -std=c++20 -fPIC make-pictures.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make-pictures
//   QT_QPA_PLATFORM=offscreen /tmp/make-pictures pictures
#include <QCryptographicHash>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

// Writes splash.png and signup.jpg into the folder named by the first argument, or into the
// current folder when none is given, replacing any files already there.
int main(int argc, char** argv) {
    QGuiApplication App(argc, argv);
    const QString Dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

    QImage Splash(563, 202, QImage::Format_RGB32);
    {
        QPainter P(&Splash);
        P.setRenderHint(QPainter::Antialiasing);
        QLinearGradient G(0, 0, 563, 202);
        G.setColorAt(0, QColor(24, 58, 96));
        G.setColorAt(1, QColor(36, 140, 132));
        P.fillRect(Splash.rect(), G);
        P.setPen(QPen(QColor(123, 236, 179, 90), 2));
        // The nine lines start on the bottom edge at x = 380, 402, ... 556 and end on the right
        // edge at y = 40, 58, ... 184, a fan over the right-hand side.
        for (int I = 0; I < 9; ++I) P.drawLine(380 + I * 22, 202, 563, 40 + I * 18);
        P.setPen(Qt::white);
        QFont Big("Noto Sans CJK SC");
        Big.setPixelSize(52);
        Big.setBold(true);
        P.setFont(Big);
        P.drawText(QRect(36, 38, 500, 70), Qt::AlignLeft | Qt::AlignVCenter, "Quelvo");
        QFont Small("Noto Sans CJK SC");
        Small.setPixelSize(18);
        P.setFont(Small);
        P.drawText(QRect(40, 112, 500, 30), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8("网页数据监控 — 正在载入.."));
        P.fillRect(QRect(40, 160, 240, 4), QColor(123, 236, 179));
    }
    Splash.save(Dir + "/splash.png", "PNG");

    QImage Code(258, 258, QImage::Format_RGB32);
    {
        Code.fill(Qt::white);
        QPainter P(&Code);
        // 29 cells of 8 pixels span 232 pixels, so Off = (258 - 232) / 2 = 13 leaves an equal
        // white border on every side.
        const int N = 29, Cell = 8, Off = (258 - N * Cell) / 2;
        QByteArray Bits;
        QByteArray Seed("client/register");
        // Each round hashes the previous digest and appends its 20 bytes: 43 rounds give 860 bytes
        // for the 841 cells, and the pattern is the same on every run.
        while (Bits.size() < N * N) {
            Seed = QCryptographicHash::hash(Seed, QCryptographicHash::Sha1);
            Bits += Seed;
        }
        auto Finder = [&](int X, int Y) {
            P.fillRect(Off + X * Cell, Off + Y * Cell, 7 * Cell, 7 * Cell, Qt::black);
            P.fillRect(Off + (X + 1) * Cell, Off + (Y + 1) * Cell, 5 * Cell, 5 * Cell, Qt::white);
            P.fillRect(Off + (X + 2) * Cell, Off + (Y + 2) * Cell, 3 * Cell, 3 * Cell, Qt::black);
        };
        for (int Y = 0; Y < N; ++Y)
            for (int X = 0; X < N; ++X) {
                // The three 8 x 8 corner areas stay white for the finder squares drawn afterwards,
                // which leaves a one-cell white margin round each 7 x 7 square.
                const bool InFinder = (X < 8 && Y < 8) || (X >= N - 8 && Y < 8) || (X < 8 && Y >= N - 8);
                if (!InFinder && (static_cast<unsigned char>(Bits[Y * N + X]) & 1))
                    P.fillRect(Off + X * Cell, Off + Y * Cell, Cell, Cell, Qt::black);
            }
        // Each finder is nested squares of 7, 5 and 3 cells, black, white, black, at the top left,
        // top right and bottom left.
        Finder(0, 0);
        Finder(N - 7, 0);
        Finder(0, N - 7);
    }
    Code.save(Dir + "/signup.jpg", "JPG", 92);
    return 0;
}
