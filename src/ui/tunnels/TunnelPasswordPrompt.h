#pragma once
// Asks the user for the password of a tunnel whose credential holds none: a window-modal question
// with a password field and the choice to keep the password in the vault as a new credential of
// the tunnel, shown over the window the user works in. Also gives the tunnel manager its
// TunnelLogins. Every question is answered once, whatever ends it: a question that goes unanswered
// (its window closed, the dialog deleted) answers nothing, so ssh's helper never waits for ever.

#include "tunnels/TunnelManager.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class QDialog;
class QWidget;

namespace kol {

class TunnelCredentials;

class TunnelPasswordPrompt : public QObject {
    Q_OBJECT
public:
    // `present` shows a dialog over `mainWindow` through its one-at-a-time presenter (window-modal,
    // open()); a question asked while another window is active (the tunnels window) is shown over
    // that window at once instead.
    TunnelPasswordPrompt(TunnelCredentials& credentials, TunnelManager& tunnels, QWidget* mainWindow,
                         std::function<void(QDialog*)> present, QObject* parent = nullptr);

    // kolvenmark-askpass in the folder of the running program.
    static QString helperURL();
    TunnelLogins logins(const QString& helper);

    void ask(const Tunnel& tunnel, const QString& user, std::function<void(std::optional<SecretText>)> answer);
    // Withdraws the tunnel's open question: it answers nothing.
    void cancel(const QUuid& id);
    // The question on screen for a tunnel (tests).
    QDialog* question(const QUuid& id) const { return open_.value(id); }

private:
    void remember(const SecretText& password, const Tunnel& tunnel, const QString& user);

    TunnelCredentials& credentials_;
    TunnelManager& tunnels_;
    QPointer<QWidget> mainWindow_;
    std::function<void(QDialog*)> present_;
    QHash<QUuid, QPointer<QDialog>> open_;
    // Tunnels whose stored password the keyring did not give, and why: the question says it.
    enum class Withheld { locked, unreadable };
    QHash<QUuid, Withheld> withheld_;
};

} // namespace kol
