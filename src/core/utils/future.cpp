/*
 * Turns stored exceptions into text and joins several futures into one. Both text functions
 * rethrow the error to learn its type.
 */
#include "utils/future.h"

#include "utils/json_utils.h"

QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString userErrorText(const std::exception_ptr &error)
{
    // A null error throws nothing and other exception types are swallowed here; both go on to
    // errorText(), which gives an empty text for null.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.message();
    } catch (...) {
    }
    return errorText(error);
}

Future<Unit> whenAll(const QList<Future<Unit>> &futures)
{
    // Without futures no continuation would run to settle the result.
    if (futures.isEmpty())
        return Future<Unit>::resolved(Unit{});
    Promise<Unit> done;
    // Set to the full count before the first then(), because an already settled future runs its
    // continuation at once.
    auto remaining = std::make_shared<int>(int(futures.size()));
    auto firstError = std::make_shared<std::exception_ptr>();
    for (const auto &f : futures) {
        f.then(
            [=](const Unit &) {
                if (--*remaining == 0)
                    *firstError ? done.reject(*firstError) : done.resolve(Unit{});
            },
            [=](std::exception_ptr e) {
                if (!*firstError)
                    *firstError = e;
                if (--*remaining == 0)
                    done.reject(*firstError);
            });
    }
    return done.future();
}
