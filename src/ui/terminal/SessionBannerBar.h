#pragma once
// The bar above a terminal that draws its tab's banner: an icon or a busy indicator, the message
// with its optional second line, and the buttons that belong to the message. Absent when the
// banner has nothing to say.

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kol {

class SessionBanner;
class TerminalController;

class SessionBannerBar : public QWidget {
    Q_OBJECT
public:
    SessionBannerBar(SessionBanner* banner, TerminalController* controller, QWidget* parent = nullptr);

    // Draws the banner's current message again (the countdown is worded from the time left).
    void refresh();

private:
    void focusTerminal();

    QPointer<SessionBanner> banner_;
    QPointer<TerminalController> controller_;
    QLabel* icon_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QLabel* text_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    QPushButton* closeTab_ = nullptr;
    QToolButton* dismiss_ = nullptr;
};

} // namespace kol
