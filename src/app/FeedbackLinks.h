#pragma once
// The outside addresses through which users report a problem, propose an idea or follow the
// project, and the two texts a bug report carries: the version and a short system description.
// The addresses are settings of the build.

#include <QString>
#include <QUrl>

namespace kol::FeedbackLinks {

QUrl repository();
QUrl ideas();          // a new discussion in the "idees" category
QUrl announcements();
// The name of the network an address is on ("Mastodon", "X", "Bluesky", "LinkedIn"), else its host;
// the announcements link is named after its network.
QString networkName(const QUrl& address);
QString announcementsNetwork();

// The developer credited on the welcome's thanks page, and their profile page; both empty unless
// the build sets them, and then no credit is shown.
QString developerName();
QUrl developerProfile();

// The pre-filled new-issue form: "?template=bug.yml&version=<version>&systeme=<system>".
QUrl bugReport(const QString& version, const QString& system);

// "2.4 (187)" when the build differs from the short version, else the short version, else the build.
QString appVersion(const QString& shortVersion, const QString& build);

// "<distribution> <version> (<architecture>)" from the text of /etc/os-release ("Debian GNU/Linux
// 12 (x86_64)"); "Linux (<architecture>)" when it names nothing.
QString systemDescription(const QString& osRelease, const QString& architecture);
// The same for this system: /etc/os-release (else /usr/lib/os-release) and the processor's architecture.
QString systemDescription();

// UTF-8 percent-encoding of everything but the RFC 3986 unreserved characters.
QString encode(const QString& text);

} // namespace kol::FeedbackLinks
