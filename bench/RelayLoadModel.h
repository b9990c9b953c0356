#pragma once
// What the relay load benchmark's clients play and know: the boxes and files of the model, their
// ids and tokens, the sizes drawn, and the writes made to each file (for the lost-write check).

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kol::bench::load {

inline constexpr int syncBoxes = 10'000;
inline constexpr int devicesPerBox = 5;
inline constexpr int teamBoxes = 500;
inline constexpr int filesPerTeamBox = 20;
inline constexpr int syncFiles = syncBoxes * devicesPerBox;
inline constexpr int fileCount = syncFiles + teamBoxes * filesPerTeamBox;
inline constexpr int boxCount = syncBoxes + teamBoxes;
inline constexpr int largestFile = 4 << 20;
inline constexpr int bodyPrefix = 16; // a write's own bytes in front of the shared filler: its tag is its own
inline constexpr int retriesAfterConflict = 8;

// Sizes skewed to small, as configuration files and shared folders are (mean about 330 KiB).
inline constexpr std::array<std::pair<int, int>, 7> sizeWeights{
    {{64 << 10, 50}, {128 << 10, 20}, {256 << 10, 12}, {512 << 10, 8}, {1 << 20, 5}, {2 << 20, 3}, {4 << 20, 2}}};

inline int drawSizeClass(std::mt19937_64& random)
{
    int pick = int(random() % 100);
    for (int i = 0; i < int(sizeWeights.size()); ++i) {
        if (pick < sizeWeights[i].second)
            return i;
        pick -= sizeWeights[i].second;
    }
    return 0;
}

inline std::string hexId(unsigned kind, unsigned index)
{
    char text[40];
    std::snprintf(text, sizeof text, "%02x%030x", kind & 0xff, index);
    return text;
}

inline bool isSyncBox(int box) { return box < syncBoxes; }
inline int boxOf(int file) { return file < syncFiles ? file / devicesPerBox : syncBoxes + (file - syncFiles) / filesPerTeamBox; }
inline int firstFileOf(int box)
{
    return isSyncBox(box) ? box * devicesPerBox : syncFiles + (box - syncBoxes) * filesPerTeamBox;
}
inline int filesOf(int box) { return isSyncBox(box) ? devicesPerBox : filesPerTeamBox; }
inline std::string boxId(int box) { return isSyncBox(box) ? hexId(0xb0, box) : hexId(0x7b, box - syncBoxes); }
inline std::string fileId(int file)
{
    return file < syncFiles ? hexId(0xde, file % devicesPerBox) : hexId(0x5f, (file - syncFiles) % filesPerTeamBox);
}
inline std::string token(int box) { return "load-" + boxId(box); }

inline std::string sha256Hex(const std::string& prefix, const std::string& filler, size_t size)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    EVP_DigestUpdate(context, prefix.data(), prefix.size());
    EVP_DigestUpdate(context, filler.data(), size - prefix.size());
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// One write the clients made to a file: the tag it required (empty: none) and the tag it made.
struct Write {
    std::string previous;
    std::string made;
    bool acknowledged = false;
};

struct FileRecord {
    std::mutex lock;
    enum class State { absent, creating, present } state = State::absent;
    std::string hint; // the newest tag a client saw, for the next If-Match
    int size = 0;
    std::vector<Write> writes;
};

// What the clients know of the relay's boxes during one run.
struct Model {
    std::vector<FileRecord> files = std::vector<FileRecord>(size_t(fileCount));
    std::vector<std::atomic<bool>> boxMade = std::vector<std::atomic<bool>>(size_t(boxCount));
    std::vector<std::atomic<int>> present = std::vector<std::atomic<int>>(size_t(fileCount)); // files written, in order
    std::atomic<int> presentCount{0};
    std::atomic<long long> liveBytes{0};
    std::atomic<unsigned long long> nextWrite{1};
    long long liveBudget = 0;

    Model()
    {
        for (auto& slot : present)
            slot = -1;
    }
    void markPresent(int file)
    {
        present[size_t(presentCount.fetch_add(1))] = file;
    }
    std::optional<int> randomPresent(std::mt19937_64& random) const
    {
        const int count = presentCount.load();
        if (count == 0)
            return std::nullopt;
        const int file = present[size_t(random() % unsigned(count))].load();
        return file < 0 ? std::nullopt : std::optional<int>(file);
    }
};

struct Counters {
    std::atomic<long long> requests{0}, errors{0}, conflicts{0}, absent{0}, bytesIn{0}, bytesOut{0};
};


// Where the clients send their requests: relay nodes, or nginx's static files.
struct Target {
    std::vector<std::string> bases; // "http://127.0.0.1:port", one per node
    bool staticFiles = false;
};

inline std::string fileUrl(const std::string& base, int file)
{
    const int box = boxOf(file);
    return base + (isSyncBox(box) ? "/api/v1/sync/" : "/api/v1/team/") + boxId(box) + "/" + fileId(file);
}

inline std::string boxUrl(const std::string& base, int box)
{
    return base + (isSyncBox(box) ? "/api/v1/sync/" : "/api/v1/team/") + boxId(box);
}

inline std::string staticUrl(const std::string& base, int sizeClass, std::mt19937_64& random)
{
    return base + "/f/" + std::to_string(sizeClass) + "-" + std::to_string(random() % 8);
}

} // namespace kol::bench::load
