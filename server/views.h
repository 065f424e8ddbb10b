// What the routes and the event stream say about sessions, votes and payments.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace zunivo::server {

// The public form of a voter's name: first word, no leading "@", lower case, three characters and "**".
std::string censor_name(std::string_view name);

// {round, remainingMs, score}. The public view has no round once the clock ran out; the admin's keeps the
// session until it is closed, so the console can continue it.
nlohmann::json round_view(const std::optional<Session>& session, std::int64_t now, bool admin);
std::string round_event(const std::optional<Session>& session, std::int64_t now);
std::string vote_event(const ConfirmedVote& vote);

// {type: payment, paymentId, status}: no name, no amount; pages waiting for that payment read its status.
std::string payment_event(const std::string& payment_id, const std::string& status);

// {count, votes} of the simulated payments behind a score.
nlohmann::json simulated_view(const SessionMoney& money);
nlohmann::json session_history(const std::vector<Session>& sessions, std::int64_t now,
                               const std::map<std::string, SessionMoney>& money = {});
nlohmann::json payment_item(const PaymentRecord& payment);
nlohmann::json payment_list(const std::vector<PaymentRecord>& payments);

// How long after its session ended a payment still pending is reported as expired.
constexpr std::int64_t kExpiredAfterMs = 10 * 60000;
// What the voter's page reads about its payment.
nlohmann::json vote_view(const PaymentRecord& payment, std::int64_t now);

}  // namespace zunivo::server
