#pragma once
// A remote file client that removes a whole folder tree in one call, cheaper than the browser's
// own walk of it entry by entry. Blocks the calling thread; throws SFTPError on failure and
// Cancelled when `stop` is triggered.

#include <QString>
#include <stop_token>

namespace kol {

class TreeDeleting {
public:
    virtual ~TreeDeleting() = default;
    virtual void deleteTree(const QString& path, std::stop_token stop) = 0;
};

} // namespace kol
