#pragma once
// An observer of a tree transfer that counts the files it was told of and those that arrived.

#include "files/TransferQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace kol::test {

struct TransferCount final : TransferObserver {
    std::atomic<int64_t> planned{0}, finished{0};
    std::function<void()> onFinished; // called after each finished file, when set
    void filesPlanned(int64_t n, uint64_t) override { planned += n; }
    void fileFinished() override
    {
        ++finished;
        if (onFinished)
            onFinished();
    }
};

} // namespace kol::test
