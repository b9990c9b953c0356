#pragma once
// The sync controller's way to the pool, shared by the files that make up the controller.

#include "sync/PoolWork.h"
#include "sync/SyncController.h"

namespace kol {

template <typename Result>
void SyncController::onPool(std::function<Result(std::stop_token)> work,
                            std::function<void(std::optional<Result>, std::exception_ptr)> then)
{
    PoolWork::run<Result>(pool_, this, stopAll_.get_token(), std::move(work), std::move(then));
}

} // namespace kol
