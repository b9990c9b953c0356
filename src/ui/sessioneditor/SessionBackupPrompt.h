#pragma once
// Turns the session store's backup offer into a question on the main window: restore the copy, or
// leave it aside. Asks as soon as the store offers a backup and the window is on screen, the offer
// the store opened before the prompt was made included; a restore that fails is told in a second
// alert whose "OK" withdraws the offer.

#include <QDateTime>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <optional>


namespace kol {

class SessionStore;

class SessionBackupPrompt : public QObject {
    Q_OBJECT
public:
    // Watches the store; the alerts are window-modal on `window`. An offer already open is asked
    // at once, or when the window first appears.
    SessionBackupPrompt(SessionStore& store, QWidget* window);

    // Shows the alert the state calls for, if it is not shown already and the window is visible.
    void update();
    // The alert on screen, if any (for tests).
    QMessageBox* alert() const { return alert_; }

    // The texts of the two alerts.
    static QString questionText(int sessionCount, const QDateTime& date);
    static QString failureTitle(const QString& error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ask();
    void restore();
    void showFailure();
    // Puts the alert on screen over the middle of the window.
    void centre();

    SessionStore& store_;
    QPointer<QWidget> window_;
    QPointer<QMessageBox> alert_;
    std::optional<QString> failure_;
    bool acting_ = false;
};

} // namespace kol
