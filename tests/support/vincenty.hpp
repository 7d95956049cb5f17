// Vincenty's direct solution on the WGS84 ellipsoid (1975), an independent
// check of the geodesy library: good to a fraction of a millimetre over the
// distances of a fault.
#pragma once

namespace testing_support {

struct Reached {
  double lat = 0, lon = 0, azimuth = 0;  // degrees; the forward azimuth at the end
};

Reached vincenty_direct(double lat, double lon, double azimuth, double metres);

}  // namespace testing_support
