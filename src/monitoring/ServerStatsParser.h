#pragma once
// Reads the monitor script's output one line at a time and reports what is complete: the server's
// identity, an unsupported system, or a finished tick. Never fails: a line of the wrong shape is
// ignored, and every text from the server is made fit to show and shortened before it is kept,
// so a misbehaving server cannot make the application hold more than a few kilobytes per tick.

#include "monitoring/ServerStats.h"

#include <QSet>
#include <QString>
#include <optional>

namespace kol {

class ServerStatsParser {
public:
    static constexpr int maxLinesPerTick = 5000;
    static constexpr int maxDisks = 12;
    static constexpr int maxUsers = 20;
    static constexpr int maxMountLength = 128;
    static constexpr int maxTypeLength = 40;
    static constexpr int maxIdentifierLength = 40;
    static constexpr int maxHostLength = 64;
    static constexpr int maxUserLength = 32;
    static constexpr int maxPrettyLength = 80;

    struct Event {
        enum class Kind { sample, unsupported, host, user, os };
        Kind kind = Kind::sample;
        RawSample sample;  // sample
        QString text;      // unsupported: the kernel name; host; user
        QString id;        // os
        QString like;      // os: identifiers separated by single spaces
        QString pretty;    // os

        static Event makeSample(RawSample sample);
        static Event makeText(Kind kind, QString text);
        static Event makeOS(QString id, QString like, QString pretty);
        friend bool operator==(const Event&, const Event&) = default;
    };

    // One line without its line feed.
    std::optional<Event> feed(const QString& line);

    // Lower case; letters and digits of any script and ".", "_", "-" kept; at most 40 characters.
    static QString identifier(const QString& text);
    // Decodes the "\ooo" escapes that /proc/mounts writes for spaces and other special bytes.
    static QString unescapeOctal(const QString& text);

private:
    enum class Section { none, net, disks, mounts, who };

    void parseNet(const QString& line);
    void parseDisk(const QString& line);
    void parseMount(const QString& line);
    void parseWho(const QString& line);
    static void classify(RawSample& sample);
    static void mergeMacSystemVolumes(RawSample& sample);

    std::optional<RawSample> current_;
    Section section_ = Section::none;
    QSet<QString> seenDevices_;
    int linesInTick_ = 0;
    std::optional<QString> lastHost_;
    std::optional<QString> lastUser_;
    std::optional<Event> lastOS_;
};

} // namespace kol
