#include "peers/TestData.h"

#include <QFile>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace kol::test {

void writeRandomFile(const QString& path, int64_t size, uint32_t seed, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
    std::vector<uint64_t> chunk(1 << 17);
    for (int64_t left = size; left > 0;) {
        for (uint64_t& word : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const int64_t n = std::min<int64_t>(left, int64_t(chunk.size() * sizeof(uint64_t)));
        if (file.write(reinterpret_cast<const char*>(chunk.data()), n) != n)
            throw std::runtime_error("short write to " + path.toStdString());
        left -= n;
    }
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

} // namespace kol::test
