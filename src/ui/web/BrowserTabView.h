#pragma once
// The content of a web tab: a navigation bar (back, forward, reload or stop, the address field,
// open in the default browser), the page with a thin progress line while it loads, a failure panel
// over the page when it cannot be shown, and a bar with the last download event. Everything shown
// is the browser's; the view only forwards what the user does.

#include <QPointer>
#include <QWidget>
#include <functional>

class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kol {

class HostedViewContainer;
class WebBrowser;

class BrowserTabView : public QWidget {
    Q_OBJECT
public:
    BrowserTabView(WebBrowser& shown, QWidget* parent = nullptr);

    QLineEdit* addressField() const { return address_; }
    QToolButton* backButton() const { return back_; }
    QToolButton* forwardButton() const { return forward_; }
    QToolButton* reloadButton() const { return reload_; }
    QToolButton* openOutsideButton() const { return outside_; }
    QWidget* failurePanel() const { return failurePanel_; }
    QLabel* failureText() const { return failureText_; }
    QPushButton* retryButton() const { return retry_; }
    QProgressBar* progressLine() const { return progress_; }
    QWidget* downloadBar() const { return downloadBar_; }
    QLabel* downloadText() const { return downloadText_; }
    HostedViewContainer* host() const { return host_; }

    // The panel that says a page cannot be shown: a warning sign, "Impossible d'ouvrir la page" and
    // the reason, as plain text in `reason`.
    static QWidget* failureNotice(QWidget* parent, QLabel** reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* iconButton(const QString& symbol, const QString& help);
    void refresh();
    void commitAddress();

    // The browser while it lives (`alive`): a tab's browser may end before the view that shows it.
    WebBrowser* browser() const { return alive_ ? browser_ : nullptr; }
    WebBrowser* browser_ = nullptr;
    QPointer<QObject> alive_;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
    QToolButton* reload_ = nullptr;
    QToolButton* outside_ = nullptr;
    QLineEdit* address_ = nullptr;
    QProgressBar* progress_ = nullptr;
    HostedViewContainer* host_ = nullptr;
    QWidget* failurePanel_ = nullptr;
    QLabel* failureText_ = nullptr;
    QPushButton* retry_ = nullptr;
    QWidget* downloadBar_ = nullptr;
    QLabel* downloadText_ = nullptr;
};

} // namespace kol
