#pragma once
// Asks the user for the password of a tunnel whose credential holds none: a window-modal question
// with a password field and the choice to keep the password in the vault as a new credential of
// the tunnel. Also gives the tunnel manager its TunnelLogins.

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
    // `present` shows a dialog through the application's presenter (window-modal, open()).
    TunnelPasswordPrompt(TunnelCredentials& credentials, TunnelManager& tunnels,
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
    std::function<void(QDialog*)> present_;
    QHash<QUuid, QPointer<QDialog>> open_;
};

} // namespace kol
