#pragma once
// The tabs reopened at the next launch: open-tabs.json holds the sessions that were open, in tab
// order, and which one was selected. No secret is in it (a session record holds none).

#include "model/Session.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kol {

struct SavedTab {
    std::optional<Session> session; // none: a local terminal
    std::optional<bool> stored;     // the tab was opened from a saved session; none for a local terminal

    friend bool operator==(const SavedTab&, const SavedTab&) = default;
};

struct SavedTabs {
    QList<SavedTab> tabs;
    std::optional<qint64> selected; // index into tabs

    friend bool operator==(const SavedTabs&, const SavedTabs&) = default;

    // Pretty-printed, sorted keys; absent fields are not written.
    QByteArray encode() const;
    // Throws DecodeError (not JSON, no "tabs" list, a bad entry).
    static SavedTabs decode(const QByteArray& bytes);
};

class TabRestoreStore {
public:
    // `directory` empty: the application data folder.
    explicit TabRestoreStore(const QString& directory = {});

    QString fileURL() const { return fileURL_; }

    // Writes the file through the one application writer. Never throws: a failure is written as
    // one line on standard error, and the previous file stays as it was.
    void save(const SavedTabs& tabs) const;
    // Removes the file; failures are ignored.
    void clear() const;
    // The saved tabs; none when the file is missing, unreadable or damaged.
    std::optional<SavedTabs> load() const;

    static constexpr qint64 maxFileSize = 16 * 1024 * 1024;

private:
    QString fileURL_;
};

} // namespace kol
