// Check texts that several distribution families share, each the start of
// a message that the frame completes with the value and ") ".  The
// catalogue lists them, with "%g" for the value, among each model's errors,
// and the test harness holds every failure text to those lists.
#pragma once

inline constexpr const char *kBasalAreaNotPositive = "BA<=0(BA=";
inline constexpr const char *kMedianDiameterNotPositive = "D_gM<=0(D_gM=";
inline constexpr const char *kStemsNotPositive = "N<=0(N=";
