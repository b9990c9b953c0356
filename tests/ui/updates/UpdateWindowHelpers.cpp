/*
 * Serves a signed update feed and release files to the code under test, and drives the alerts that
 * follow. A test fills a map from path to response, then hands the server to UpdateSetup, which
 * copies its address, feed key and certificate into the checker's and installer's configurations.
 * The map is shared between the test's calls and the server's request callback, so each access
 * holds the lock.
 */
#include "UpdateWindowHelpers.h"

#include <QApplication>
#include <QPushButton>
#include "support/Wait.h"
#include <gtest/gtest.h>

namespace kol::test {

// The server is declared last in the class, so the folder, key, lock and map that its callback and
// certificate rely on are built before it and destroyed after it.
SignedFeedServer::SignedFeedServer()
    : server_([this](const FakeHttpRequest& request) { return answer(request); },
              makeSelfSignedCertificate(folder_.path(), "updates"))
{
}

void SignedFeedServer::setFeed(const QByteArray& json)
{
    FakeHttpResponse response;
    response.body = json;
    // The signature covers these exact bytes, the same ones sent as the body; reformatting either
    // side would make them disagree.
    response.headers = {{"X-Kolvenmark-Signature", key_.sign(json)}};
    std::lock_guard guard(lock_);
    files_["/service/api/v1/updates"] = response;
}

void SignedFeedServer::setFile(const QByteArray& path, const QByteArray& data)
{
    std::lock_guard guard(lock_);
    files_[path] = FakeHttpResponse{200, {}, data};
}

QList<QSslCertificate> SignedFeedServer::certificates() const
{
    return QSslCertificate::fromPath(folder_.filePath("updates.crt"));
}

FakeHttpResponse SignedFeedServer::answer(const FakeHttpRequest& request)
{
    std::lock_guard guard(lock_);
    const auto it = files_.find(request.path());
    return it == files_.end() ? FakeHttpResponse{404, {}, {}} : it->second;
}

QByteArray releaseJson(const QString& version, const std::optional<QString>& archiveURL,
                       const std::optional<QString>& digest, const std::optional<QString>& notes)
{
    // Values go in unescaped, so each must already be valid inside a JSON string. The object stays
    // open here for the optional members.
    QString json = QStringLiteral(R"({"version":"%1","publishedAt":"2025-06-01T00:00:00Z","url":"https://example.invalid/versions/%1")")
                       .arg(version);
    if (archiveURL)
        json += QStringLiteral(R"(,"archiveURL":"%1")").arg(*archiveURL);
    if (digest)
        json += QStringLiteral(R"(,"archiveSHA256":"%1")").arg(*digest);
    if (notes)
        json += QStringLiteral(R"(,"notes":"%1")").arg(*notes);
    return (json + "}").toUtf8();
}

QByteArray feedJson(const QByteArrayList& releases, const std::optional<QString>& floor)
{
    QByteArray body = "{\"releases\":[" + releases.join(',') + "]";
    if (floor)
        body += ",\"obsoleteUpTo\":\"" + floor->toUtf8() + "\"";
    return body + "}";
}

UpdateSetup::UpdateSetup(const SignedFeedServer* server, const QString& version, const QString& settingsFile)
    : defaults(settingsFile)
{
    UpdateChecker::Config config;
    // Without a server, the address, key and certificates keep their configuration defaults.
    if (server) {
        config.baseURL = QUrl(server->base());
        config.feedKey = server->publicKey();
        config.session.extraCertificates = server->certificates();
    }
    config.version = version;
    checker = std::make_unique<UpdateChecker>(defaults, clock, config);
    UpdateInstaller::Config install;
    ServiceSession::Options options;
    if (server)
        options.extraCertificates = server->certificates();
    install.session = std::make_shared<ServiceSession>(options);
    install.currentVersion = version;
    install.workFolder = work.path();
    installer = std::make_unique<UpdateInstaller>(install);
}

QMessageBox* shownAlert()
{
    // Qt lists hidden top-level widgets too, hence the visibility check.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

QPushButton* button(QWidget* in, const QString& name)
{
    return in ? in->findChild<QPushButton*>(name) : nullptr;
}

QMessageBox* waitForAlert(const QString& title)
{
    QMessageBox* box = nullptr;
    const bool shown = waitUntil([&] {
        box = shownAlert();
        return box && box->text() == title;
    }, 30'000);
    // EXPECT, because a gtest ASSERT cannot return from a function that has a result; callers get
    // null instead.
    EXPECT_TRUE(shown) << "no alert " << title.toStdString() << "; shown: "
                       << (shownAlert() ? shownAlert()->text().toStdString() : std::string("none"));
    return shown ? box : nullptr;
}

void dismiss(QMessageBox* box, const QString& buttonName)
{
    if (!box)
        return;
    // An alert without buttons gives null here, which the assertion below catches.
    QAbstractButton* target = buttonName.isEmpty() ? box->buttons().value(0) : box->findChild<QPushButton*>(buttonName);
    ASSERT_TRUE(target) << buttonName.toStdString();
    target->click();
    // The pointer is only compared, never followed, so the box may already be deleted.
    waitUntil([&] { return shownAlert() != box; }, 5'000);
}

} // namespace kol::test
