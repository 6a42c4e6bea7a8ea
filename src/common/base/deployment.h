#pragma once
// Values that differ between deployments (hosts, keys, legal pages). Compiled-in defaults,
// overridden by deployment.json beside the executable or the file named by NIMBREL_DEPLOYMENT.
#include <cstdint>
#include <string>

namespace base {

struct Deployment {
  // Scheme and host of the HTTPS services, without a trailing slash.
  std::string api_host = "https://api.nimbrel.zedmont.com";
  std::string test_api_host = "https://test-api.nimbrel.zedmont.com";
  std::string log_host = "https://log.nimbrel.zedmont.com";
  std::string test_log_host = "https://test-log.nimbrel.zedmont.com";
  std::string feedback_host = "https://feedback.nimbrel.zedmont.com";
  // The product's number on the feedback service and the static host of its default logo.
  std::string feedback_product_id = "512047";
  std::string feedback_static_host = "https://static.feedback.nimbrel.zedmont.com";
  // Event collection service (TCP).
  std::string event_host = "collect.nimbrel.zedmont.com";
  uint16_t event_port = 8081;
  // Collector's RSA public key (PEM) and the fallback session key with its wrapped form.
  std::string collector_public_key_pem =
      "-----BEGIN PUBLIC KEY-----\n"
      "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDCON6L29FCRkg+CjJi7KuY0JaR\n"
      "JdgeTVzyZ2r/guof1U3g/w9v3FMvn0h6JwT7lQcIHwKJ0inBFrx7fjYoDdwvb4/d\n"
      "jcWIYGEU3lS87BIdGryDEwscfih2TMgYSkZ1SYtHDGD5D2KPYeYPsDamyBDd4pJD\n"
      "WEvIYkEfgwRjyJcAwQIDAQAB\n"
      "-----END PUBLIC KEY-----\n";
  std::string fallback_session_key = "d20266bc4c3386b5";
  std::string fallback_wrapped_session_key =
      "sjC/3cLvADPIZor2JZjC9IykZy/VThMkHA85bJvls/8vFkX7U/fplEsaErq0SOe72nS2BFzLCCM5OCx1CIdPot"
      "rMmSYcnt4rxj4MCmGikFG94TwQdnGtAnpVntkITnFMOSlK6zpJ8n9N5YlrG9JkeDRuJmY51zB9rGP3SNdhLWc=";
  // Ed25519 public key (PEM) that signs successor installers.
  std::string publisher_public_key_pem;
  // Registered company name written as the publisher of the uninstall entry.
  std::string company_name = "Zedmont Technology Co., Ltd.";
  // Legal pages of the installer window.
  std::string user_agreement_url = "https://www.nimbrel.zedmont.com/agreement.html";
  std::string privacy_policy_url = "https://www.nimbrel.zedmont.com/privacy.html";
  // Default support group until the server's arrives.
  std::string default_feedback_group_number = "000000000";
  std::string default_feedback_group_link = "https://www.nimbrel.zedmont.com/support";
  // Reporting SDK application keys (the debug key replaces the key in debug mode).
  std::string app_key = "7KQ2XR4M9PLZW8TB";
  std::string debug_app_key = "QAZTESTLANE00173";
  // Extra CA bundle (PEM file, host path) trusted besides the system store; empty: none.
  std::string ca_bundle;
};

// Loaded once per process: defaults, then the file. Unknown keys are ignored; a malformed file is
// logged and the defaults stay.
const Deployment& GetDeployment();

// Parses a deployment file's text over the defaults; false (defaults kept) when malformed.
bool ParseDeploymentForTesting(const std::string& json_text, Deployment* out);
// Reloads from the current environment (NIMBREL_DEPLOYMENT); for tests only.
void ReloadDeploymentForTesting();

}  // namespace base
