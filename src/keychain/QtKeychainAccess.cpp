/*
 * Runs each keychain write or deletion as one QtKeychain job and turns its result into a
 * KeychainOutcome for the caller's callback. Both operations go through the start template, which
 * differs only in job type and in what it sets on the job beforehand. The object holds no state,
 * so the one shared instance serves all callers.
 */
#include "keychain/QtKeychainAccess.h"

#include <qt6keychain/keychain.h>

namespace kol {

namespace {

// QtKeychain's own texts are English and often empty: the kind of failure in French, its detail after.
QString describe(const QKeychain::Job& job)
{
    QString text;
    switch (job.error()) {
    // Returning here keeps the error of a successful outcome empty; the detail below is added to
    // failures only.
    case QKeychain::NoError: return {};
    case QKeychain::EntryNotFound: text = QStringLiteral("Le trousseau n'a pas cet élément."); break;
    case QKeychain::CouldNotDeleteEntry: text = QStringLiteral("Le trousseau n'a pas pu effacer l'élément."); break;
    case QKeychain::AccessDeniedByUser: text = QStringLiteral("L'accès au trousseau a été refusé."); break;
    case QKeychain::AccessDenied: text = QStringLiteral("Le trousseau a refusé l'accès."); break;
    case QKeychain::NoBackendAvailable: text = QStringLiteral("Aucun trousseau n'est disponible dans cette session."); break;
    case QKeychain::NotImplemented: text = QStringLiteral("Le trousseau de cette session ne sait pas faire cette opération."); break;
    case QKeychain::OtherError: text = QStringLiteral("Le trousseau a répondu par une erreur."); break;
    }
    const QString detail = job.errorString();
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
}

// One job: not deleted by QtKeychain itself but once it has answered, on the thread it ran on.
template <typename Job, typename Prepare>
void start(const QString& service, const QString& key, Prepare prepare, KeychainAccess::Finished finished)
{
    auto* job = new Job(service);
    // Automatic deletion is off because the handler below still reads the job and then disposes of
    // it itself.
    job->setAutoDelete(false);
    job->setKey(key);
    prepare(*job);
    QObject::connect(job, &QKeychain::Job::finished, job, [job, finished = std::move(finished)](QKeychain::Job*) {
        const KeychainOutcome outcome{job->error() == QKeychain::NoError, describe(*job)};
        // The outcome is already copied out, and deletion waits for the event loop: the handler
        // runs inside the job's own signal and owns the callback called next.
        job->deleteLater();
        finished(outcome);
    });
    job->start();
}

} // namespace

void QtKeychainAccess::write(const QString& service, const QString& key, const QString& text, Finished finished) const
{
    // Capturing the text by reference is enough, since start calls prepare before it returns.
    start<QKeychain::WritePasswordJob>(
        service, key, [&text](QKeychain::WritePasswordJob& job) { job.setTextData(text); }, std::move(finished));
}

void QtKeychainAccess::remove(const QString& service, const QString& key, Finished finished) const
{
    start<QKeychain::DeletePasswordJob>(service, key, [](QKeychain::DeletePasswordJob&) {}, std::move(finished));
}

const QtKeychainAccess& QtKeychainAccess::instance()
{
    static const QtKeychainAccess access;
    return access;
}

} // namespace kol
