/*
 * Reads single facts out of a reply by one-based position; short replies fall back to 0 or
 * Message.
 */
#include "client/replies.h"

namespace client {

double diamondsSpent(const json& reply) {
    return tonum(at1(reply, 3));
}

QuickFailure quickFailure(const json& reply) {
    const json& why = at1(reply, 2);
    // Numeric text counts too: "2" gives TooFewDiamonds.
    if (why.is_number() || why.is_string()) {
        const double code = tonum(why);
        if (code == 1) return QuickFailure::QuotaUsedUp;
        if (code == 2) return QuickFailure::TooFewDiamonds;
    }
    return QuickFailure::Message;
}

}  // namespace client
