#include "tools/capture/CaptureSession.h"

#include "platform/Error.h"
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

namespace kol {

namespace {

QString T(const char* text)
{
    return QCoreApplication::translate("CaptureSession", text);
}

QThreadPool& decodePool()
{
    static QThreadPool pool;
    return pool;
}

struct Decoded {
    QByteArray data;
    QList<DecodedPacket> packets;
    CaptureAnalysis analysis;
    std::optional<QString> error;
};

// Frames and decodes a whole file. Packets read before a damaged record are kept with the error.
Decoded decodeFile(const QString& path, const QSet<QString>& localAddresses)
{
    Decoded result;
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
            const double base = result.analysis.firstTimestamp.value_or(records.first().timestamp);
            for (const PcapReader::Record& record : records) {
                const QByteArrayView frame = QByteArrayView(result.data).sliced(record.offset, record.capturedLength);
                result.packets.append(
                    PacketDecoder::decode(frame, reader.link(), record, result.packets.size(), base));
                result.analysis.add(result.packets.last());
            }
        }
    } catch (const PcapReadError& error) {
        result.error = error.message();
    }
    return result;
}

} // namespace

CaptureSession::CaptureSession(QObject* parent) : QObject(parent) {}

void CaptureSession::reset()
{
    ++generation_;
    opening_ = false;
    data_.clear();
    packets_.clear();
    analysis_ = CaptureAnalysis(CaptureInterfaces::localAddresses());
    message_.reset();
    sourceName_.reset();
}

void CaptureSession::open(const QString& path)
{
    if (isCapturing())
        return;
    reset();
    const QFileInfo info(path);
    if (info.exists() && info.size() > maxFileSize) {
        message_ = T("Fichier trop volumineux (plus de 400 Mo) : limitez la capture avec un filtre.");
        messageIsError_ = true;
        Q_EMIT changed();
        return;
    }
    opening_ = true;
    Q_EMIT changed();
    const quint64 generation = generation_;
    const QSet<QString> local = analysis_.localAddresses;
    QPointer<CaptureSession> self(this);
    QtConcurrent::run(&decodePool(), [path, local] { return decodeFile(path, local); })
        .then(this, [self, generation, name = info.fileName()](Decoded result) {
            if (!self || generation != self->generation_)
                return;
            self->opening_ = false;
            self->data_ = std::move(result.data);
            self->packets_ = std::move(result.packets);
            self->analysis_ = std::move(result.analysis);
            self->sourceName_ = name;
            if (result.error) {
                self->message_ = *result.error;
                self->messageIsError_ = true;
            } else {
                self->phase_ = Phase::finished;
                self->messageIsError_ = false;
                if (self->packets_.isEmpty())
                    self->message_ = T("Aucun paquet dans ce fichier.");
            }
            Q_EMIT self->changed();
        });
}

QByteArray CaptureSession::bytes(const DecodedPacket& packet) const
{
    if (packet.offset < 0 || packet.capturedLength < 0 || packet.offset + packet.capturedLength > data_.size())
        return {};
    return data_.mid(packet.offset, packet.capturedLength);
}

void CaptureSession::clear()
{
    if (isCapturing())
        return;
    reset();
    phase_ = Phase::idle;
    Q_EMIT changed();
}

} // namespace kol
