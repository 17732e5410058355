/*
 * Answers each page's new-window request by comparing the requested host with one fixed host.
 */
#include "src/host/new_window_policy.h"

namespace pelsor {

shell::NewWindowResponse new_window_policy(const shell::Url& url, const shell::WindowFeatures&) {
  return url.host == k_sign_in_host ? shell::NewWindowResponse::allow : shell::NewWindowResponse::deny;
}

}  // namespace pelsor
