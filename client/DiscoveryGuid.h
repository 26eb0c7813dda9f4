// The discovery GUID: the whole payload of a discovery request and of its
// reply. The Brenvo instance carries the same value.
#pragma once

inline constexpr char BrenvoDiscoveryGuid[] = "{6B1E2C4A-93D7-4F25-A8B0-5C3E71D9F402}";
