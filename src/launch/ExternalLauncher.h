#pragma once
// VNC sessions, and web sessions opened outside the built-in browser tab, are handed to the
// desktop as a URL; the application registered for the scheme opens it.

#include "model/Session.h"
#include "platform/Error.h"

#include <QUrl>
#include <functional>
#include <optional>

namespace kol {

class ExternalLaunchError : public Error {
public:
    enum class Case { invalidURL, unsupported, missingHost, noHandler };

    static ExternalLaunchError invalidURL(const QString& text);
    static ExternalLaunchError unsupported(SessionType type);
    static ExternalLaunchError missingHost();
    // The desktop found no application for the address (or the one it started refused it).
    static ExternalLaunchError noHandler(const QUrl& url);

    Case kind() const { return case_; }

private:
    ExternalLaunchError(Case c, QString message) : Error(std::move(message)), case_(c) {}
    Case case_;
};

namespace ExternalLauncher {

using Opener = std::function<bool(const QUrl&)>;

// QDesktopServices::openUrl unless a test put another opener in place (nullptr restores it).
void setOpener(Opener opener);

// The address typed for a web page: trimmed; refused when empty, when it holds white space, when
// it names a scheme other than http or https ("build7:8080" is a host and a port, not a scheme);
// "https://" in front when no scheme is written. None when refused or when it does not parse.
std::optional<QUrl> webAddress(const QString& text);

// Hands the address to the desktop (or to the test's opener); throws noHandler when nothing opened it.
void openURL(const QUrl& url);

// The URLs, without opening them; they throw the same errors as the launches.
QUrl vncURL(const Session& session);
QUrl browserURL(const Session& session);

// Both throw noHandler when the desktop answers that nothing opened the address.
void launchVNC(const Session& session);
void launchBrowser(const Session& session);

} // namespace ExternalLauncher

} // namespace kol
