#include "credentials/KeychainVaultBackend.h"

#include <QEventLoop>
#include <QThread>
#include <qt6keychain/keychain.h>

namespace kol {

namespace {

// Runs one QtKeychain job to its end on a thread of its own: the job answers through signals
// (and libsecret through the GLib loop of the thread that started it), so it needs a running event
// loop that no caller of the vault, GUI thread included, is asked to spin.
template <typename Job, typename Prepare, typename Finish>
void runJob(Prepare prepare, Finish finish)
{
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QEventLoop loop;
        Job job(KeychainVaultBackend::service());
        job.setAutoDelete(false);
        job.setKey(KeychainVaultBackend::account());
        prepare(job);
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        finish(job);
    }));
    thread->start();
    thread->wait();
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
