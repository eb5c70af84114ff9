#pragma once

// One loopback HTTPS server standing in for all three reputation providers: their production
// names are pinned to it and its certificate comes from a test authority.

#include <string>

#include "base/http.h"
#include "enrichment/providers.h"
#include "model/review.h"
#include "support/test_http_server.h"

namespace tallyport::enrichment::testing {

inline constexpr const char* kVirusTotalHost = "www.virustotal.com";
inline constexpr const char* kAbuseIpdbHost = "api.abuseipdb.com";
inline constexpr const char* kUrlhausHost = "urlhaus-api.abuse.ch";

// An indicator with its proper identifier.
inline model::Indicator indicator(model::IndicatorKind kind, std::string value) {
  model::Indicator result;
  result.kind = kind;
  result.value = std::move(value);
  result.id = model::indicator_identity(kind, result.value);
  return result;
}

struct FakeProviders {
  tallyport::testing::TestCertificateAuthority ca;
  tallyport::testing::TestHttpServer server{ca, {kVirusTotalHost, kAbuseIpdbHost, kUrlhausHost}};

  base::http::ClientOptions client_options() const {
    base::http::ClientOptions options;
    options.extra_ca_pem = ca.certificate_pem();
    for (const char* host : {kVirusTotalHost, kAbuseIpdbHost, kUrlhausHost}) {
      options.pins.push_back(base::http::AddressPin{host, 443, "127.0.0.1", server.port()});
    }
    return options;
  }

  int hits() const { return static_cast<int>(server.requests().size()); }
};

}  // namespace tallyport::enrichment::testing
