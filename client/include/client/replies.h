#pragma once
// Reply elements that more than one reader takes: the screen acts on them, the simulated
// server and the soak's accounts count them. One decoder each, so they cannot disagree.
#include "client/values.h"

namespace client {

// Of a "pva" success: the diamonds spent, element 3 read as a number (tonum).
double diamondsSpent(const json& reply);

// What a failed "pvequick" reply's element 2 says: 1 the day's quota is used up, 2 too few
// diamonds, as a number or a numeric text (tonum); anything else is a message.
enum class QuickFailure { QuotaUsedUp, TooFewDiamonds, Message };
QuickFailure quickFailure(const json& reply);

}  // namespace client
