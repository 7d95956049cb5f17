# A table of N subfaults (awk -v n=N -f make_subfaults.awk): a 10 km by 10 km
# fault in rows of 100 points, slips, peak velocities and durations varied
# pseudo-randomly (fixed seed), all within what the model accepts.
BEGIN {
  srand(11)
  print "lon,lat,depth_km,strike,dip,rake,area_m2,tinit_s,slip_m,vm_m_per_s,ts_s,fmax_hz,vs_m_per_s,density_kg_per_m3"
  for (i = 0; i < n; i++) {
    col = i % 100; row = int(i / 100)
    lon = -118 + col * 0.001; lat = 34 + (row % 100) * 0.001
    depth = 2 + (row % 100) * 0.1
    vm = 1 + 2 * rand(); ts = 1.5 + 2.5 * rand(); fmax = 3 + 3 * rand()
    slip = vm * ts * (0.25 + 0.25 * rand())
    printf "%.6f,%.6f,%.4f,90,60,180,10000,%.4f,%.4f,%.4f,%.4f,%.3f,3200,2700\n", lon, lat, depth, (col + row % 100) * 0.05, slip, vm, ts, fmax
  }
}
