#pragma once
// Asking the device owner to prove who they are before a stored password is shown, copied or
// shared. On Linux the owner types the password of their session account, checked through PAM;
// when it cannot be checked the answer is no.

#include <QString>
#include <functional>

class QWidget;

namespace kol {

class CredentialAccess {
public:
    virtual ~CredentialAccess() = default;
    // `reason` completes the question ("copier le mot de passe de « Prod »"). `done` is called
    // once, on the GUI thread, with true only when the owner authenticated; `parent` is the window
    // the question is modal to. The caller keeps no pointer across the wait (it may close).
    virtual void authorize(const QString& reason, QWidget* parent, std::function<void(bool)> done) = 0;
};

} // namespace kol
