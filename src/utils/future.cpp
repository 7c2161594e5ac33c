/*
 * Rethrows a stored exception to choose its display text by type, trying the specific types before
 * the general ones; a null pointer gives empty text.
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
        return QStringLiteral("Exception: ") + e.message();
    } catch (const JsonReadError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
