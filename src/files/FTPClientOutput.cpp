// What a curl run prints, collected: its standard output, the tail of its standard error as the
// run's error text, and the progress read from curl's progress bar.
#include "files/FTPClient.h"

#include <QRegularExpression>
#include <algorithm>

namespace kol {

// ---------------------------------------------------------------------------------------------
// CollectedOutput

CollectedOutput::CollectedOutput(Progress progress, std::function<void()> onOverflow)
    : progress_(std::move(progress)), onOverflow_(std::move(onOverflow))
{
}

void CollectedOutput::setSink(Sink sink)
{
    std::lock_guard guard(lock_);
    sink_ = std::move(sink);
}

void CollectedOutput::appendOutput(const char* data, size_t size)
{
    Sink sink;
    {
        std::lock_guard guard(lock_);
        if (exceeded_)
            return;
        if (taken_ + qsizetype(size) <= outputLimit) {
            taken_ += qsizetype(size);
            if (!sink_) {
                output_.append(data, qsizetype(size));
                return;
            }
            sink = sink_;
        } else {
            exceeded_ = true;
            output_.clear();
            output_.squeeze();
        }
    }
    if (sink)
        sink(data, size);
    else if (onOverflow_)
        onOverflow_();
}

void CollectedOutput::appendError(const char* data, size_t size)
{
    {
        std::lock_guard guard(lock_);
        errors_.append(data, qsizetype(size));
        if (errors_.size() > errorLimit) {
            errors_ = errors_.right(errorLimit / 2);
            errorsCut_ = true;
        }
    }
    if (!progress_)
        return;
    static const QRegularExpression percent(QStringLiteral("(\\d+(?:\\.\\d+)?)%"));
    const QString chunk = QString::fromUtf8(data, qsizetype(size));
    QRegularExpressionMatch last;
    QRegularExpressionMatchIterator it = percent.globalMatch(chunk);
    while (it.hasNext())
        last = it.next();
    if (!last.hasMatch())
        return;
    bool ok = false;
    const double value = last.captured(1).toDouble(&ok);
    if (ok)
        progress_(std::clamp(value / 100.0, 0.0, 1.0));
}

QByteArray CollectedOutput::output() const
{
    std::lock_guard guard(lock_);
    return output_;
}

bool CollectedOutput::exceeded() const
{
    std::lock_guard guard(lock_);
    return exceeded_;
}

QString CollectedOutput::errorText() const
{
    QByteArray bytes;
    bool cut = false;
    {
        std::lock_guard guard(lock_);
        bytes = errors_;
        cut = errorsCut_;
    }
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]"));
    QStringList lines = QString::fromUtf8(bytes).split(breaks);
    // A cut tail starts inside a line: that part line is dropped whole, so that no piece of a
    // line to mask can slip through unrecognised.
    if (cut && !lines.isEmpty())
        lines.removeFirst();
    QStringList kept;
    for (const QString& line : std::as_const(lines)) {
        if (line.isEmpty())
            continue;
        if (line.contains(QLatin1Char('#')) && !line.contains(QLatin1String("curl:")))
            continue;
        // A verbose run echoes the password it sends; it never reaches a message.
        if (line.trimmed().startsWith(QLatin1String("> PASS"), Qt::CaseInsensitive)) {
            kept << QStringLiteral("> PASS ****");
            continue;
        }
        kept << line;
    }
    return kept.join(QLatin1Char('\n'));
}

} // namespace kol
