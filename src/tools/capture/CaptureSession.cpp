/*
 * Runs a live capture from start to end, or decodes a saved file, and publishes the result through
 * changed(). A live capture goes from start() through the password prompt to startFinished(),
 * which starts a timer; each poll() reads what tcpdump added to the file, decodes it and looks for
 * a reason to end, and finish() sets the closing message and removes the files. open() does its
 * decoding on a worker thread and takes the result over in one step. Both begin with reset(),
 * whose new generation number makes late answers to earlier work be ignored.
 */
#include "tools/capture/CaptureSession.h"

#include "platform/Continuation.h"
#include "platform/Error.h"
#include "platform/PlatformDirs.h"
#include "platform/Process.h"
#include "tools/capture/CaptureInterfaces.h"
#include "tools/capture/PacketDecoder.h"
#include "tools/capture/PcapReader.h"

#include <QCoreApplication>
#include <cerrno>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>
#include <QDir>
#include <QUuid>
#include <sys/stat.h>
#include <unistd.h>

namespace kol {

namespace {

// The default -1 means no count; a text with %n needs a real one to have its number and plural
// form filled in.
QString T(const char* text, int n = -1)
{
    return QCoreApplication::translate("CaptureSession", text, nullptr, n);
}

QThreadPool& decodePool()
{
    // A pool apart from Qt's global one, so a long decoding does not hold up other work queued
    // there.
    static QThreadPool pool;
    return pool;
}

// What the worker hands back in one piece. The packets keep offsets into `data`, so the two must
// stay together.
struct Decoded {
    QByteArray data;
    QList<DecodedPacket> packets;
    CaptureAnalysis analysis;
    std::optional<QString> error;
    std::optional<QString> notice; // read whole, but something is to be said about it
};

// Frames and decodes a whole file. Packets read before a damaged record are kept with the error.
Decoded decodeFile(const QString& path, const QSet<QString>& localAddresses)
{
    Decoded result;
    // The local addresses must be in place before the first add(), which relies on them to tell
    // the two sides of a packet apart.
    result.analysis = CaptureAnalysis(localAddresses);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = FileError(errno, path).message();
        return result;
    }
    result.data = file.readAll();
    PcapReader reader;
    try {
        // Called until nothing new comes, so records before a damaged one are kept.
        while (true) {
            const QList<PcapReader::Record> records = reader.readNewRecords(result.data);
            if (records.isEmpty())
                break;
            // Times count from the analysis's first timestamp when it has one, else from the first
            // record of this batch, so that later batches do not start again from zero.
            const double base = result.analysis.firstTimestamp.value_or(records.first().timestamp);
            for (const PcapReader::Record& record : records) {
                // A view into the file's bytes, not a copy; `result.data` must not change while it
                // is in use.
                const QByteArrayView frame = QByteArrayView(result.data).sliced(record.offset, record.capturedLength);
                result.packets.append(
                    PacketDecoder::decode(frame, reader.link(), record, result.packets.size(), base));
                result.analysis.add(result.packets.last());
            }
        }
    } catch (const PcapReadError& error) {
        result.error = error.message();
        return result;
    }
    // Bytes left after the last whole record: the file was cut (a capture stopped hard, a copy
    // interrupted). What was before is real and shown; that the end is missing is said.
    if (reader.headerRead() && reader.position() < result.data.size())
        result.notice = T("La fin du fichier est coupée au milieu d'un paquet : seuls les %n paquet(s) entier(s) "
                          "d'avant sont lus.",
                          result.packets.size());
    return result;
}

// Removes a capture folder, retrying each second while the script still holds it as root; the
// stop file stays until then, so a script that has not seen it yet still ends tcpdump.
void removeWhenHandedBack(const QString& directory, const QString& stopFile, int attemptsLeft)
{
    // While root still owns the folder this fails without harm, and the test below sees that it
    // still exists.
    if (!directory.isEmpty())
        QDir(directory).removeRecursively();
    if (!directory.isEmpty() && QFileInfo::exists(directory) && attemptsLeft > 0) {
        // Tied to the application and not to a session, which may be destroyed long before the
        // last attempt.
        QTimer::singleShot(1000, qApp, [directory, stopFile, attemptsLeft] {
            removeWhenHandedBack(directory, stopFile, attemptsLeft - 1);
        });
        return;
    }
    // Reached when the folder is gone or the attempts are used up.
    if (!stopFile.isEmpty())
        QFile::remove(stopFile);
}

constexpr int pollIntervalMs = 400;
// Time left after a stop for the script, which looks for the stop file every 0.3 s, to end tcpdump
// and for the last bytes to be read.
constexpr int stopGraceMs = 1500;
// The sixteenth miss ends the capture, about 6.4 s after polling starts (16 × 400 ms), which is
// longer than the 5 s the script itself waits for the file.
constexpr int maxPollsWithoutFile = 15;
// One below the packet limit given to tcpdump. poll() and finish() must use the same value, or a
// capture ended by the limit would not get the message that says so.
constexpr int packetThreshold = 99999;

} // namespace

CaptureSession::CaptureSession(QObject* parent) : QObject(parent)
{
    // The timer is only prepared here; it starts in startFinished(), once the script has been
    // launched.
    pollTimer_.setInterval(pollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &CaptureSession::poll);
}

CaptureSession::~CaptureSession()
{
    // Does not wait for the script: the remaining clean-up is left to timers that outlive this
    // object.
    shutDown();
}

void CaptureSession::loadInterfaces()
{
    interfaces_ = CaptureInterfaces::list();
    // The interface of the default route wins over the present choice when it is listed; the
    // present choice matters only otherwise.
    interface_ = CaptureInterfaces::choose(interfaces_, CaptureInterfaces::defaultInterface(), interface_);
    Q_EMIT changed();
}

// Makes one attempt, unlike removeWhenHandedBack(), and forgets both paths. With nothing set it
// does nothing, so reset() can call it at any time.
void CaptureSession::removeTemporaryFiles()
{
    if (directory_)
        QDir(*directory_).removeRecursively();
    if (stopFile_)
        QFile::remove(*stopFile_);
    directory_.reset();
    stopFile_.reset();
}

void CaptureSession::start()
{
    if (isCapturing())
        return;
    messageDetails_.clear();
    // Checked before reset(), so a wrong filter leaves the packets already on screen in place.
    if (!filter_.isValid()) {
        message_ = T("Le filtre n'est pas valable : un nom de machine ou une adresse sans espace, ou un port entre 1 "
                     "et 65535.");
        messageIsError_ = true;
        Q_EMIT changed();
        return;
    }
    reset();
    // Without braces, the identifier holds only letters, digits and "-", which rootScript()
    // accepts in a folder name. The folder and the stop file share it, so two captures do not mix
    // their files.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString directory = CaptureScript::folderPrefix + uuid;
    const QString runtime = PlatformDirs::runtimeFolder();
    const QString stopFile = runtime + QStringLiteral("/kolvenmark-capture-") + uuid + QStringLiteral(".stop");
    // A missing runtime folder and a failed check both end up as "no script", with one message for
    // the two.
    const std::optional<QString> script =
        runtime.isEmpty() ? std::nullopt
                          : CaptureScript::rootScript(directory, interface_, filter_, getuid(), stopFile, getpid());
    if (!script) {
        message_ = T("Capture impossible : paramètres invalides.");
        messageIsError_ = true;
        Q_EMIT changed();
        return;
    }
    phase_ = Phase::starting;
    message_ = T("Le système va demander votre mot de passe : la capture du réseau est réservée à l'administrateur.");
    messageIsError_ = false;
    // Kept before the prompt is answered, so that stop() and shutDown() already have a stop file
    // to create.
    directory_ = directory;
    stopFile_ = stopFile;
    Q_EMIT changed();

    ProcessRequest request;
    request.program = pkexec_.toStdString();
    for (const QString& argument : CaptureScript::pkexecArguments(*script))
        request.arguments.push_back(argument.toStdString());
    // pkexec writes its refusals on the error stream; merged, they arrive in the output that
    // startFailure() searches.
    request.mergeStderr = true;
    request.stdoutCap = 65536;
    // Kept so that shutDown() can end a pkexec that is still waiting for the password.
    pending_ = std::make_shared<std::stop_source>();
    // Copied into the callback: if reset() or shutDown() runs meanwhile, the number no longer
    // matches and the answer is dropped.
    const quint64 generation = generation_;
    QPointer<CaptureSession> self(this);
    runProcessAsync(
        std::move(request),
        [self, generation](ProcessResult result) {
            const bool launched = result.end != ProcessResult::End::FailedToStart;
            // 127 is also a status of pkexec itself, so `launched` travels along to tell the two
            // cases apart.
            const int status = launched ? result.statusCode() : 127;
            const QString output = launched ? QString::fromUtf8(result.out) : FileError::describe(result.startError);
            // Queued to the application's thread, where `self` is tested and used, so the session
            // cannot be destroyed between the two.
            QMetaObject::invokeMethod(
                qApp,
                [self, generation, launched, status, output] {
                    if (self)
                        self->startFinished(generation, launched, status, output);
                },
                Qt::QueuedConnection);
        },
        pending_->get_token());
}

// Turns a refusal into a message and the raw text behind it. The tests go from the certain cases
// to the vague ones: not launched, dismissed, a known phrase, no text at all, and last the bare
// status code.
CaptureSession::StartFailure CaptureSession::startFailure(bool launched, int status, const QString& output)
{
    // pkexec's own texts are English and fixed; its exit status is 126 when the prompt was
    // dismissed and 127 for every other refusal, so the text tells those apart.
    const QString raw = output.trimmed().left(200);
    // Searches the whole output, not `raw`, which is cut at 200 characters and could lose the
    // phrase.
    const auto says = [&output](const char* words) { return output.contains(QLatin1String(words), Qt::CaseInsensitive); };
    const QString failed = T("La capture n'a pas pu démarrer : ");
    if (!launched)
        return {failed + T("le programme pkexec, qui demande le mot de passe administrateur, n'a pas pu être lancé."), raw};
    if (status == 126 || says("Request dismissed"))
        return {T("Capture annulée : le mot de passe n'a pas été saisi."), raw};
    // Without an agent of the desktop, older pkexec says so; Debian 12's tries a textual agent of
    // its own, which needs the terminal the application does not have.
    if (says("No authentication agent") || says("Error creating textual authentication agent")
        || says("Error registering local authentication agent"))
        return {failed + T("aucun agent d'authentification n'est ouvert pour demander le mot de passe "
                           "administrateur. Ouvrez la session de votre bureau habituel, puis réessayez."),
                raw};
    if (says("Error getting authority"))
        return {failed + T("le service d'autorisation du système (polkit) ne répond pas."), raw};
    if (says("Not authorized"))
        return {failed + T("l'administrateur n'a pas autorisé la capture (mot de passe refusé ou compte sans ce droit)."),
                raw};
    if (raw.isEmpty())
        return {failed + T("mot de passe refusé ?"), QString()};
    return {failed + T("l'autorisation administrateur a échoué (code %1).").arg(status), raw};
}

void CaptureSession::startFinished(quint64 generation, bool launched, int status, const QString& output)
{
    pending_.reset();
    // The session was reset or shut down while the prompt was open; this answer belongs to the
    // earlier attempt.
    if (generation != generation_)
        return;
    // Status 0 says only that the background job was launched. A tcpdump that fails later is
    // noticed by poll(), through the missing file or the end of the capture.
    if (status != 0 || !launched) {
        phase_ = Phase::idle;
        // Nothing to delete: the script was not launched, so the folder was not created.
        directory_.reset();
        messageIsError_ = true;
        const StartFailure failure = startFailure(launched, status, output);
        message_ = failure.message;
        messageDetails_ = failure.details;
        Q_EMIT changed();
        return;
    }
    startedAt_ = QDateTime::currentDateTimeUtc();
    // stop() may have been called while the prompt was open. The phase is kept, so the first
    // poll() starts the grace period instead of treating the capture as running.
    const bool stopRequested = phase_ == Phase::stopping;
    phase_ = stopRequested ? Phase::stopping : Phase::capturing;
    message_.reset();
    sourceName_ = T("Capture en direct (%1)").arg(interface_);
    stopSince_.reset();
    missingFile_ = 0;
    handedBackPolls_ = 0;
    pollTimer_.start();
    Q_EMIT changed();
}

// One round: read first, then decide whether to end. The reasons are the grace period after a
// stop, a capture file that does not appear, the packet limit, and a folder given back by the
// script.
void CaptureSession::poll()
{
    readNewData();
    // The clock starts at the first round after the stop, not in stop() itself. With rounds every
    // 400 ms, 1500 ms is passed at the fourth one after that, at about 1.6 s.
    if (phase_ == Phase::stopping && !stopSince_) {
        stopSince_.emplace();
        stopSince_->start();
    }
    bool end = stopSince_ && stopSince_->elapsed() > stopGraceMs;
    // The counter comes last in the chain, so it grows only in rounds where a running capture has
    // no file yet.
    if (phase_ == Phase::capturing && directory_ &&
        !QFileInfo::exists(*directory_ + u'/' + CaptureScript::captureFileName) && ++missingFile_ > maxPollsWithoutFile)
        end = true;
    if (phase_ == Phase::capturing && packets_.size() >= packetThreshold)
        end = true;
    // tcpdump may end alone (its packet limit, the time limit, an interface gone): the script then
    // hands the folder back, and the capture is over. Two rounds in a row must see it, because the
    // folder is briefly in the same state while the script starts.
    handedBackPolls_ = phase_ == Phase::capturing && folderHandedBack() ? handedBackPolls_ + 1 : 0;
    if (handedBackPolls_ >= 2)
        end = true;
    if (end) {
        pollTimer_.stop();
        // Takes the bytes written since the read at the top of this round; finish() deletes the
        // folder, so there is no later chance.
        readNewData();
        finish();
    }
}

bool CaptureSession::folderHandedBack() const
{
    if (!directory_)
        return false;
    // Matches the script's closing chown and chmod. During the capture the folder has mode 711 and
    // fails this test; the capture file must exist as well.
    struct stat folder {};
    struct stat capture {};
    const QByteArray path = QFile::encodeName(*directory_);
    const QByteArray file = QFile::encodeName(*directory_ + u'/' + CaptureScript::captureFileName);
    return ::stat(path.constData(), &folder) == 0 && folder.st_uid == getuid() && (folder.st_mode & 0777) == 0700 &&
           ::stat(file.constData(), &capture) == 0;
}

void CaptureSession::readNewData()
{
    if (!directory_)
        return;
    QFile file(*directory_ + u'/' + CaptureScript::captureFileName);
    // No file, or one that cannot be opened yet, is normal while the script starts; the next round
    // tries again.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(readOffset_))
        return;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return;
    // Everything read is kept, since packets refer to it by offset. The offset grows by the same
    // amount, so the next read starts exactly after these bytes.
    data_ += bytes;
    readOffset_ += bytes.size();
    try {
        ingest();
    } catch (const PcapReadError& error) {
        // The packets decoded so far stay, and the phase is not changed here: ending the capture
        // is left to poll().
        message_ = error.message();
        messageIsError_ = true;
        Q_EMIT changed();
    }
}

// Decodes the records completed since the last call; one publication per batch.
void CaptureSession::ingest()
{
    QList<PcapReader::Record> records;
    std::optional<PcapReadError> failure;
    try {
        records = reader_.readNewRecords(data_);
    } catch (const PcapReadError& error) {
        // When the reader throws, `records` stays empty. The error is held until the end and
        // passed to readNewData(), which shows it.
        failure = error;
    }
    if (!records.isEmpty()) {
        const double base = analysis_.firstTimestamp.value_or(records.first().timestamp);
        for (const PcapReader::Record& record : records) {
            // Record offsets count from the start of data_, not of the latest read. The list's
            // size before the append serves as the packet's index: 0 for the first, 1 for the
            // next.
            packets_.append(PacketDecoder::decode(QByteArrayView(data_).sliced(record.offset, record.capturedLength),
                                                  reader_.link(), record, packets_.size(), base));
            analysis_.add(packets_.last());
        }
        Q_EMIT changed();
    }
    if (failure)
        throw *failure;
}

// The log must be read before removeTemporaryFiles() deletes it with its folder.
void CaptureSession::finish()
{
    QString log;
    if (directory_) {
        QFile file(*directory_ + u'/' + CaptureScript::logFileName);
        if (file.open(QIODevice::ReadOnly))
            log = QString::fromUtf8(file.readAll());
    }
    // With packets below the limit no message is set, so an error left by readNewData() remains
    // visible.
    if (!packets_.isEmpty()) {
        if (packets_.size() >= packetThreshold) {
            message_ = T("Limite de %1 paquets atteinte : la capture s'est arrêtée.").arg(CaptureScript::packetLimit);
            messageIsError_ = false;
        }
    } else {
        QStringList kept;
        for (const QString& line : log.split(u'\n', Qt::SkipEmptyParts)) {
            // These are tcpdump's ordinary lines. A log with "tcpdump: listening on wlp2s0" and "0
            // packets captured" leaves nothing and gives the neutral message; another line, such
            // as a filter syntax error, is shown as the cause.
            if (line.startsWith(QLatin1String("tcpdump: listening")) || line.contains(QLatin1String("packets captured")) ||
                line.contains(QLatin1String("packets received")) || line.contains(QLatin1String("packets dropped")))
                continue;
            kept.append(line);
        }
        if (!kept.isEmpty()) {
            message_ = T("Aucun paquet capturé : ") + kept.first();
            messageIsError_ = true;
        } else {
            message_ = T("Aucun paquet capturé pendant ce temps : rien n'a circulé sur cette carte, ou le filtre est "
                         "trop strict.");
            messageIsError_ = false;
        }
    }
    phase_ = Phase::finished;
    // The paths are forgotten here, so a later shutDown() has no files left to handle.
    removeTemporaryFiles();
    Q_EMIT changed();
}

void CaptureSession::stop()
{
    if (!isCapturing() || !stopFile_)
        return;
    phase_ = Phase::stopping;
    // Creating the empty file is the whole request: tcpdump runs as root and cannot be signalled
    // from here. The script sees the file and ends it, while polling goes on until the grace
    // period is over.
    QFile(*stopFile_).open(QIODevice::WriteOnly);
    Q_EMIT changed();
}

void CaptureSession::shutDown()
{
    if (pending_)
        pending_->request_stop(); // a password prompt still open: its pkexec ends
    // Must come before the paths are forgotten below, or the script would have no sign to stop
    // until its time limit or the application's end.
    if (isCapturing() && stopFile_)
        QFile(*stopFile_).open(QIODevice::WriteOnly);
    // An answer from pkexec or a decoding still under way no longer matches and is ignored.
    ++generation_;
    pollTimer_.stop();
    if (directory_ || stopFile_) {
        // The script needs a moment to end tcpdump and hand the folder back.
        const QString directory = directory_.value_or(QString());
        const QString stopFile = stopFile_.value_or(QString());
        // The paths are captured by value because this object may be gone by then. After 3 s comes
        // the first attempt, then up to 30 more, one second apart.
        QTimer::singleShot(3000, qApp, [directory, stopFile] { removeWhenHandedBack(directory, stopFile, 30); });
    }
    // Forgotten at once, so a second call, such as the destructor's, does not schedule the same
    // removal again.
    directory_.reset();
    stopFile_.reset();
    if (phase_ != Phase::idle && phase_ != Phase::finished)
        phase_ = Phase::finished;
}

// Clears the data and the files but neither sets the phase nor emits changed(); the callers do
// both as their case needs.
void CaptureSession::reset()
{
    ++generation_;
    pollTimer_.stop();
    stopSince_.reset();
    missingFile_ = 0;
    reader_ = PcapReader();
    readOffset_ = 0;
    startedAt_.reset();
    removeTemporaryFiles();
    opening_ = false;
    data_.clear();
    packets_.clear();
    // The addresses are read afresh, since they may have changed with the network since the last
    // capture.
    analysis_ = CaptureAnalysis(CaptureInterfaces::localAddresses());
    message_.reset();
    messageDetails_.clear();
    sourceName_.reset();
}

void CaptureSession::open(const QString& path)
{
    if (isCapturing())
        return;
    reset();
    const QFileInfo info(path);
    // Tested before reading because decodeFile() loads the whole file into memory. A path that
    // does not exist goes on, and decodeFile() reports the error.
    if (info.exists() && info.size() > maxFileSize) {
        message_ = T("Fichier trop volumineux (plus de 400 Mo) : limitez la capture avec un filtre.");
        messageIsError_ = true;
        Q_EMIT changed();
        return;
    }
    opening_ = true;
    Q_EMIT changed();
    const quint64 generation = generation_;
    // The worker gets copies of the path and the addresses and does not touch the session's
    // members.
    const QSet<QString> local = analysis_.localAddresses;
    const auto decoded = QtConcurrent::run(&decodePool(), [path, local] { return decodeFile(path, local); });
    continueOn(this, decoded, [this, generation, name = info.fileName()](Decoded result) {
        // Another open(), start() or clear() came first; its state must not be overwritten by this
        // older result.
        if (generation != generation_)
            return;
        opening_ = false;
        // Replaced together, as the packets' offsets are valid only for these bytes.
        data_ = std::move(result.data);
        packets_ = std::move(result.packets);
        analysis_ = std::move(result.analysis);
        sourceName_ = name;
        // Packets read before the damage were taken over above and stay visible next to the error;
        // the phase is left as it was.
        if (result.error) {
            message_ = *result.error;
            messageIsError_ = true;
        } else {
            phase_ = Phase::finished;
            messageIsError_ = false;
            if (result.notice)
                message_ = *result.notice;
            else if (packets_.isEmpty())
                message_ = T("Aucun paquet dans ce fichier.");
        }
        Q_EMIT changed();
    });
}

QByteArray CaptureSession::bytes(const DecodedPacket& packet) const
{
    // A packet whose range does not fit the present data, for instance one kept from before a
    // reset(), gives an empty result instead of a read out of range.
    if (packet.offset < 0 || packet.capturedLength < 0 || packet.offset + packet.capturedLength > data_.size())
        return {};
    return data_.mid(packet.offset, packet.capturedLength);
}

void CaptureSession::clear()
{
    if (isCapturing())
        return;
    // Also drops the result of a file still being decoded, through the new generation number.
    reset();
    phase_ = Phase::idle;
    Q_EMIT changed();
}

} // namespace kol
