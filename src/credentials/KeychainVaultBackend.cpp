#include "credentials/KeychainVaultBackend.h"

#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <qt6keychain/keychain.h>

namespace kol {

namespace {

// QtKeychain answers through signals, and libsecret through the GLib loop of the thread that first
// reached the Secret Service: the connection it keeps is tied to that thread for the life of the
// process. So every job of the process runs on one thread kept for that purpose, with its own event
// loop, and no caller of the vault (the GUI thread included) is asked to spin a loop.
QObject* keychainThread()
{
    static QObject* context = [] {
        auto* thread = new QThread; // lives as long as the process
        thread->setObjectName(QStringLiteral("keychain"));
        thread->start();
        auto* object = new QObject;
        object->moveToThread(thread);
        return object;
    }();
    return context;
}

template <typename Job, typename Prepare, typename Finish>
void runJob(Prepare prepare, Finish finish)
{
    QSemaphore done;
    Job* job = nullptr;
    QMetaObject::invokeMethod(keychainThread(), [&] {
        job = new Job(KeychainVaultBackend::service());
        job->setAutoDelete(false);
        job->setKey(KeychainVaultBackend::account());
        prepare(*job);
        QObject::connect(job, &QKeychain::Job::finished, job, [&](QKeychain::Job*) {
            finish(*job);
            job->deleteLater();
            done.release();
        });
        job->start();
    });
    done.acquire();
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        wipeBytes(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace

VaultLoadResult KeychainVaultBackend::load()
{
    VaultLoadResult result = VaultLoadResult::failed();
    runJob<QKeychain::ReadPasswordJob>([](QKeychain::ReadPasswordJob&) {},
                                       [&](QKeychain::ReadPasswordJob& job) {
                                           if (job.error() == QKeychain::EntryNotFound) {
                                               result = VaultLoadResult::notFound();
                                           } else if (job.error() == QKeychain::NoError) {
                                               QByteArray data = job.binaryData();
                                               if (!data.isEmpty())
                                                   result = VaultLoadResult::found(QByteArray(data.constData(), data.size()));
                                               wipe(data);
                                           }
                                       });
    return result;
}

bool KeychainVaultBackend::store(const QByteArray& data)
{
    bool stored = false;
    // Written as text: the payload is UTF-8 JSON, and the keyring then shows it as it is.
    QString text = QString::fromUtf8(data);
    runJob<QKeychain::WritePasswordJob>([&](QKeychain::WritePasswordJob& job) { job.setTextData(text); },
                                        [&](QKeychain::WritePasswordJob& job) {
                                            stored = job.error() == QKeychain::NoError;
                                        });
    wipeString(text);
    return stored;
}

void KeychainVaultBackend::remove()
{
    runJob<QKeychain::DeletePasswordJob>([](QKeychain::DeletePasswordJob&) {},
                                         [](QKeychain::DeletePasswordJob&) {});
}

} // namespace kol
