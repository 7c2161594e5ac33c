#pragma once

#include "utils/app_exception.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

// The engine's one asynchronous style: a value or an error delivered later on the Qt event
// loop. A producer holds the Promise, a consumer attaches continuations to the Future.
// Continuations run synchronously when the promise settles (or at once when it already has),
// so a producer must settle from a safe point (never while it is itself mid-update).

using Unit = std::monostate; // the value of a Future that only says "finished"

// The text of an error as the user or the model sees it.
QString errorText(const std::exception_ptr &error);
// The same for a toast or a status line: a failure of our own reads as its message alone,
// without the name of an exception class.
QString userErrorText(const std::exception_ptr &error);

template <class T> class Future;

namespace detail {
template <class T> struct FutureState {
    std::optional<T> value;
    std::exception_ptr error;
    bool settled = false;
    std::vector<std::function<void()>> continuations;

    void settle()
    {
        settled = true;
        auto pending = std::move(continuations);
        continuations.clear();
        for (auto &c : pending)
            c();
    }
};
} // namespace detail

template <class T> class Promise {
public:
    Promise() : _state(std::make_shared<detail::FutureState<T>>()) {}

    Future<T> future() const { return Future<T>(_state); }
    bool isSettled() const { return _state->settled; }

    // A second settle is ignored: the first outcome wins.
    void resolve(T value) const
    {
        if (_state->settled)
            return;
        _state->value = std::move(value);
        _state->settle();
    }
    void reject(std::exception_ptr error) const
    {
        if (_state->settled)
            return;
        _state->error = std::move(error);
        _state->settle();
    }
    template <class E> void rejectWith(E error) const { reject(std::make_exception_ptr(std::move(error))); }
    // For a producer going away without an outcome (the application ends): what waits is dropped
    // unrun, since the objects it would reach may be gone, and nothing stays held in a cycle.
    void abandon() const
    {
        if (!_state->settled)
            _state->continuations.clear();
    }

private:
    std::shared_ptr<detail::FutureState<T>> _state;
};

template <class T> class Future {
public:
    Future() : _state(std::make_shared<detail::FutureState<T>>()) {}
    explicit Future(std::shared_ptr<detail::FutureState<T>> state) : _state(std::move(state)) {}

    static Future resolved(T value)
    {
        Promise<T> p;
        p.resolve(std::move(value));
        return p.future();
    }
    static Future rejected(std::exception_ptr error)
    {
        Promise<T> p;
        p.reject(std::move(error));
        return p.future();
    }

    bool isSettled() const { return _state->settled; }
    bool hasError() const { return _state->settled && _state->error; }
    // Only after settling without error.
    const T &value() const { return *_state->value; }
    std::exception_ptr error() const { return _state->error; }

    // Runs exactly one of the two when the future settles. The returned future settles after it:
    // rejected with what it threw, else resolved (rejected with this future's error when no
    // onError took it). A throw never reaches the code that settled this future, where it would
    // skip the other continuations or, from a slot, end the process.
    Future<Unit> then(std::function<void(const T &)> onValue,
                      std::function<void(std::exception_ptr)> onError = nullptr) const
    {
        Promise<Unit> next;
        auto state = _state;
        auto run = [state, next, onValue = std::move(onValue), onError = std::move(onError)]() {
            try {
                if (state->error && !onError) {
                    next.reject(state->error);
                    return;
                }
                if (state->error)
                    onError(state->error);
                else if (onValue)
                    onValue(*state->value);
                next.resolve(Unit{});
            } catch (...) {
                next.reject(std::current_exception());
            }
        };
        if (state->settled)
            run();
        else
            state->continuations.push_back(std::move(run));
        return next.future();
    }

    // Chains a step that itself produces a value: exceptions thrown by `step` reject the result.
    template <class U> Future<U> map(std::function<U(const T &)> step) const
    {
        Promise<U> p;
        then(
            [p, step = std::move(step)](const T &v) {
                try {
                    p.resolve(step(v));
                } catch (...) {
                    p.reject(std::current_exception());
                }
            },
            [p](std::exception_ptr e) { p.reject(e); });
        return p.future();
    }

    // Chains a step that itself returns a future and follows it; a throwing step rejects the result.
    template <class U> Future<U> flatMap(std::function<Future<U>(const T &)> step) const
    {
        Promise<U> p;
        then(
            [p, step = std::move(step)](const T &v) {
                try {
                    step(v).then([p](const U &u) { p.resolve(u); }, [p](std::exception_ptr e) { p.reject(e); });
                } catch (...) {
                    p.reject(std::current_exception());
                }
            },
            [p](std::exception_ptr e) { p.reject(e); });
        return p.future();
    }

    // A settled future of what `work` returns now, or of what it throws.
    template <class F> static Future attempt(F &&work)
    {
        try {
            return resolved(work());
        } catch (...) {
            return rejected(std::current_exception());
        }
    }

private:
    std::shared_ptr<detail::FutureState<T>> _state;
};

// Settles once every future has settled: resolved when all resolved, else rejected with the first
// error (in the order the futures settle). Callers that only wait for the end treat both alike.
Future<Unit> whenAll(const QList<Future<Unit>> &futures);
