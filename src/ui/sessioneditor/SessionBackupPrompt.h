#pragma once
// Turns the session store's backup offer into a question on the main window: restore the copy, or
// leave it aside. Asks as soon as the store offers a backup; a restore that fails is told in a
// second alert whose "OK" withdraws the offer.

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
    // Watches the store; the alerts are window-modal on `window`.
    SessionBackupPrompt(SessionStore& store, QWidget* window);

    // Shows the alert the state calls for, if it is not shown already.
    void update();
    // The alert on screen, if any (for tests).
    QMessageBox* alert() const { return alert_; }

    // The texts of the two alerts.
    static QString questionText(int sessionCount, const QDateTime& date);
    static QString failureTitle(const QString& error);

private:
    void ask();
    void restore();
    void showFailure();

    SessionStore& store_;
    QPointer<QWidget> window_;
    QPointer<QMessageBox> alert_;
    std::optional<QString> failure_;
    bool acting_ = false;
};

} // namespace kol
