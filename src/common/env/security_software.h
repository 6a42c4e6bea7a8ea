#pragma once
// Which security suites are registered with the security center, as a decimal code whose digits
// each tell one suite. Computed by the store; the installer only reads what was stored.
#include <cstdint>
#include <string>
#include <vector>

namespace env {

std::vector<std::string> EnumerateAntivirusNames();
// Sum of the distinct table rows matched; each display name counts its first matching row.
int64_t ComputeSecurityCode(const std::vector<std::string>& display_names);
// Computes the code from the registered products and writes "SecuritySoftwareType".
void ComputeSecuritySoftwareType();
// "security_software_type": the cached code, else the stored one (cached), else 0 uncached.
// In the store, the first call also starts the computation once.
int64_t GetSecuritySoftwareType();

void ResetSecuritySoftwareForTesting();

}  // namespace env
