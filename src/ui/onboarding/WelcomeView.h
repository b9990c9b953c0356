#pragma once
// The first-run welcome: a sheet of 560 × 680 over the main window with a thanks page, three
// feature pages and a page of first choices. Each page is made anew when it is shown, so its
// entrances play again; a change of page slides the new one in (from the right going forward)
// while the old one leaves. Escape closes it from any page and starts nothing; a first choice
// leaves its operation in the state's afterWelcome and closes the sheet.

#include "platform/ReduceMotion.h"
#include "ui/onboarding/WelcomeModel.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>

class QLabel;
class QPushButton;

namespace kol {

class AppState;
class Clock;
class PageEntrance;
class PageDots;
class LeavingPage;

struct WelcomeOptions {
    Clock* clock = nullptr;             // nullptr: the shared clock
    ReduceMotion::Source reduceMotion;  // none: the desktop's setting, read for each page
    bool animations = true;             // false: still pages, as with reduced motion
    std::function<void(const QUrl&)> openUrl; // none: the desktop's handler
};

class WelcomeView : public QDialog {
    Q_OBJECT
public:
    using Options = WelcomeOptions;
    static constexpr int sheetWidth = 560;
    static constexpr int sheetHeight = 680;
    static constexpr double transitionSeconds = 0.25;
    static constexpr double slideDistance = 36;

    explicit WelcomeView(AppState& state, QWidget* parent = nullptr, Options options = {});

    const WelcomeSteps& steps() const { return steps_; }
    // The page on show and the entrances of that page.
    QWidget* page() const { return page_; }
    PageEntrance* entrance() const { return entrance_; }
    // The slide between two pages: how far it is (0..1), and whether the old page is still drawn.
    bool transitioning() const { return leaving_ != nullptr; }
    double transitionProgress() const;
    // Where the entering page is drawn now (its offset and opacity while it slides in).
    QPointF enteringOffset() const;
    // Looks at the clock: moves the slide and the page's entrances.
    void tick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void go(WelcomeSteps::Control control);
    void showPage(bool animated);
    QWidget* makeThanks(PageEntrance& entrance);
    QWidget* makeFeature(const IntroPage& page, PageEntrance& entrance);
    QWidget* makeChoices(PageEntrance& entrance);
    void choose(std::function<void()> operation);
    void openUrl(const QUrl& url);
    void updateNavigation();

    AppState& state_;
    Options options_;
    Clock& clock_;
    WelcomeSteps steps_;
    QWidget* pageHost_ = nullptr;
    QPointer<QWidget> page_;
    PageEntrance* entrance_ = nullptr;
    QPointer<QWidget> leaving_; // the picture of the page going away
    int64_t transitionStartMs_ = -1;
    QWidget* navigation_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* forward_ = nullptr;
    PageDots* dots_ = nullptr;
    QTimer frames_;
};

} // namespace kol
