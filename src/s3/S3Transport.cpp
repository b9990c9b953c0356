/*
 * Reads Content-Range headers and forwards the calls of S3Transport to the backend held by
 * backend_, which is set up with the module entry name, the certificate handler and the timeouts.
 * Arguments, replies and exceptions pass through unchanged.
 */
#include "s3/S3Transport.h"

namespace kol {

namespace {

// Accepts digits only, without sign or blanks. Eighteen digits stay below the qint64 maximum of
// about 9.22e18, so the sum can't overflow.
std::optional<qint64> decimal(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// In "bytes 0-99/1000" the dash is at 1 and the slash at 4 after the prefix, which gives 0, 99 and
// 1000. A total written as "*" fails in decimal and gives none.
std::optional<S3ContentRange> S3ContentRange::parse(const QByteArray& header)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes "))
        return std::nullopt;
    const QByteArrayView rest = QByteArrayView(value).sliced(6);
    const qsizetype dash = rest.indexOf('-');
    const qsizetype slash = rest.indexOf('/');
    // This also catches a missing slash, whose index is -1.
    if (dash < 0 || slash < dash)
        return std::nullopt;
    const auto first = decimal(rest.first(dash));
    const auto last = decimal(rest.sliced(dash + 1, slash - dash - 1));
    const auto total = decimal(rest.sliced(slash + 1));
    if (!first || !last || !total || *first > *last || *last >= *total)
        return std::nullopt;
    return S3ContentRange{*first, *last, *total};
}

S3Transport::S3Transport(S3CertificateHandler handler, Timeouts timeouts)
    : backend_(moduleEntry, Setup{std::move(handler), timeouts})
{
}

S3Transport::~S3Transport() = default;

S3Reply S3Transport::data(const S3HttpRequest& request, qint64 limit, std::stop_token stop)
{
    return backend_.get().data(request, limit, stop);
}

S3Reply S3Transport::upload(const S3HttpRequest& request, const std::optional<QByteArray>& body,
                            const std::optional<QString>& file, const S3Progress& progress, std::stop_token stop)
{
    return backend_.get().upload(request, body, file, progress, stop);
}

S3Reply S3Transport::download(const S3HttpRequest& request, const S3DownloadSink& sink, const S3Progress& progress,
                              std::stop_token stop)
{
    return backend_.get().download(request, sink, progress, stop);
}

void S3Transport::invalidate()
{
    backend_.invalidate();
}

} // namespace kol
