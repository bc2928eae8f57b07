#pragma once

// A test drives an operation of the core to its end: the test's own thread runs its event loop
// until the coroutine has finished, as a front end's event loop would.

#include <QCoro/QCoroTask>
#include <utility>

namespace testing_support {

template <typename T>
T Sync(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

inline void Sync(QCoro::Task<> task) {
    QCoro::waitFor(std::move(task));
}

}  // namespace testing_support
