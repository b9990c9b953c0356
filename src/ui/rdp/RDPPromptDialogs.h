#pragma once
// The questions of a remote desktop connection as dialogs: the Windows (or RD Gateway)
// credentials and an unknown or changed server certificate. The connection thread asks; the
// dialogs are shown window-modal over the application's window on the GUI thread, and withdrawn
// when the tab closes.

#include "rdp/RDPPrompts.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QDialog;

namespace kol {

namespace RDPPromptDialogs {

// Not shown yet; "Se connecter" is the default button.
QDialog* makeCredentials(const RDPCredentialQuestion& question, QWidget* parent);
// The three fields as typed and the remember box, when "Se connecter" ended the dialog.
std::optional<RDPCredentials> credentialsAnswer(QDialog& finished);

QDialog* makeCertificate(const RDPCertificateQuestion& question, QWidget* parent);
RDPCertificateAnswer certificateAnswer(QDialog& finished);

} // namespace RDPPromptDialogs

class WindowRDPPrompts final : public RDPPrompts {
public:
    explicit WindowRDPPrompts(QWidget* window) : window_(window) {}
    std::optional<RDPCredentials> credentials(std::stop_token stop, const RDPCredentialQuestion& question) override;
    RDPCertificateAnswer certificate(std::stop_token stop, const RDPCertificateQuestion& question) override;

private:
    QPointer<QWidget> window_;
};

} // namespace kol
