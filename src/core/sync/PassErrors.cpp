/*
 * Sorts a caught exception by rethrowing it and letting the catch clauses match its type, or by
 * asking Transient for a status. cutByStop builds on the rest: isStop decides first, then a status
 * or a lost sign-in rules the stop out.
 */
#include "core/sync/PassErrors.hpp"

#include "core/base/KeychainStore.hpp"
#include "core/base/Sleeper.hpp"
#include "core/calendars/Transient.hpp"
#include "core/net/URLFailure.hpp"

namespace zorvimate {

std::string PassErrors::text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown error";
    }
}

std::optional<SignInRequiredError> PassErrors::signIn(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SignInRequiredError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

bool PassErrors::isNotFound(const std::exception_ptr& error) {
    const auto status = Transient::status(error);
    return status && (*status == 404 || *status == 410);
}

bool PassErrors::isStop(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so "no error" is answered first.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const URLFailure& e) {
        return e.isCancelled();
    } catch (const PauseCancelled&) {
        return true;
    } catch (const KeychainUnavailableError& e) {
        // A locked, silent or absent keyring is a failure of its own, not a stop.
        return e.reason() == KeyringUnavailable::stopped;
    } catch (...) {
        return false;
    }
}

bool PassErrors::cutByStop(const std::exception_ptr& error, const std::stop_token& stop) {
    if (!error) return false;
    if (isStop(error)) return true;
    // After a stop request, an error with status 403 gives false; one with neither a status nor a
    // lost sign-in gives true.
    return stop.stop_requested() && !Transient::status(error) && !signIn(error);
}

}  // namespace zorvimate
