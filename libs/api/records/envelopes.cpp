/*
 * Holds the explicit instantiations that the extern template lines of envelopes.hpp promise, so
 * the members of these envelopes are compiled in this one source.
 */
#include "api/records/envelopes.hpp"

namespace qn::api {

// Each extern line of the header needs its definition here; without it a use of that envelope can
// fail at link time.
template struct Envelope<CountryListResponse>;
template struct Envelope<PlansResponse>;
template struct Envelope<AppUpdate>;
template struct Envelope<CreateTicketResponse>;
template struct Envelope<HappLink>;
template struct Envelope<RoutingRulesResponse>;
template struct Envelope<SupportTicketsResponse>;
template struct Envelope<User>;
template struct Envelope<TicketDetailResponse>;
template struct Envelope<PairCode>;
template struct Envelope<ConnectResponse>;
template struct Envelope<UserStatus>;
template struct Envelope<AuthResponse>;
template struct Envelope<RedeemResponse>;
template struct Envelope<CheckoutResponse>;
template struct Envelope<DevicesResponse>;
template struct Envelope<ReferralInfo>;
template struct Envelope<ServerListResponse>;

}  // namespace qn::api
