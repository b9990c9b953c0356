#pragma once
// What the tests of the update windows share: a maker key that signs feeds, an HTTPS server on
// loopback that serves a signed feed and release files, and a checker and installer aimed at it.

#include "peers/FakeHttpServer.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateInstaller.h"
#include "updates/FeedSigningKey.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <mutex>

namespace kol::test {

class SignedFeedServer {
public:
    SignedFeedServer();
    // The feed served from now on, signed with the maker's key.
    void setFeed(const QByteArray& json);
    // A file served at `path` (absolute path of the URL).
    void setFile(const QByteArray& path, const QByteArray& data);
    QString base() const { return server_.baseUrl() + "/service/"; }
    QString url(const QString& path) const { return server_.baseUrl() + path; }
    QList<QSslCertificate> certificates() const;
    QByteArray publicKey() const { return key_.publicKey; }

private:
    FakeHttpResponse answer(const FakeHttpRequest& request);
    QTemporaryDir folder_;
    FeedSigningKey key_;
    std::mutex lock_;
    std::map<QByteArray, FakeHttpResponse> files_;
    FakeHttpServer server_;
};

// {"version": …, "publishedAt": …, "url": …} with the optional members when given.
QByteArray releaseJson(const QString& version, const std::optional<QString>& archiveURL = std::nullopt,
                       const std::optional<QString>& digest = std::nullopt, const std::optional<QString>& notes = std::nullopt);
QByteArray feedJson(const QByteArrayList& releases, const std::optional<QString>& floor = std::nullopt);

// A checker and an installer as the application makes them, aimed at the server (or at no service).
struct UpdateSetup {
    UpdateSetup(const SignedFeedServer* server, const QString& version, const QString& settingsFile);
    QTemporaryDir work;
    ManualClock clock;
    SettingsStore defaults;
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<UpdateInstaller> installer;
};

// The update alert on show (an application-modal or window-modal message box), if any.
QMessageBox* shownAlert();
// The named push button inside `in`, if any.
QPushButton* button(QWidget* in, const QString& name);
// Waits up to 30 s for the update alert titled `title`; fails the test when none comes.
QMessageBox* waitForAlert(const QString& title);
// Answers the alert with the named button (the first when no name is given) and waits for it to go.
void dismiss(QMessageBox* box, const QString& buttonName = {});

} // namespace kol::test
