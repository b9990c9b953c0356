// ssh's questions, as a hostile server could shape them, through the askpass policy: the decision
// and the explanation never fail; only a login prompt naming the tunnel's user and host is ever
// answered, and only once; the quoted question is at most 120 characters and free of controls.
#include "tunnels/TunnelAskPassPolicy.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    // Several questions in one input, separated by NUL bytes.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    kol::TunnelAskPassPolicy policy(QStringLiteral("admin"), QStringLiteral("web.exemple.fr"),
                                    QStringLiteral("10.0.0.5"));
    int answers = 0;
    for (const QByteArray& piece : bytes.split('\0')) {
        const QString question = QString::fromUtf8(piece);
        if (policy.decide(question) == kol::TunnelAskPassPolicy::Decision::answer) {
            ++answers;
            const QString q = question.trimmed().toLower();
            if (!q.contains(QLatin1String("admin@web.exemple.fr")) && !q.contains(QLatin1String("admin@10.0.0.5")))
                std::abort();
            policy.passwordSent = true;
        }
    }
    if (answers > 1)
        std::abort();
    if (const auto sentence = policy.explain(QString::fromUtf8(bytes))) {
        if (policy.refused && !policy.declined) {
            const qsizetype open = sentence->indexOf(QStringLiteral("« "));
            const qsizetype close = sentence->lastIndexOf(QStringLiteral(" »"));
            if (open < 0 || close < open || close - open - 2 > 120)
                std::abort();
            for (const QChar c : sentence->mid(open, close - open)) {
                if (c.unicode() < 0x20 && c != QLatin1Char('\n'))
                    std::abort();
            }
        }
    }
    return 0;
}
