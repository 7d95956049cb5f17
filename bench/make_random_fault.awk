# A fault's description drawn at random, for the export's benchmark: one
# segment of COLUMNS x ROWS subfaults (default 400 x 250, 100,000) with
# random slip (the von Karman field, Mai and Beroza's defaults for its size),
# the rise times from the slip and vm tied to the slip, written as
# FOLDER/random.json. Run: awk -v folder=DIR [-v columns=N -v rows=M] -f make_random_fault.awk
BEGIN {
  if (columns == "") columns = 400
  if (rows == "") rows = 250
  json = folder "/random.json"
  printf "{\n  \"seed\": 20270105,\n  \"segments\": [{\n" > json
  printf "    \"top_centre\": {\"lon\": -118.0, \"lat\": 34.0}, \"top_depth_km\": 0.5,\n" > json
  printf "    \"strike\": 90, \"dip\": 60, \"rake\": 90,\n" > json
  printf "    \"length_km\": %g, \"width_km\": %g,\n", columns / 8, rows / 10 > json
  printf "    \"subfaults_along_strike\": %d, \"subfaults_down_dip\": %d\n  }],\n", columns, rows > json
  printf "  \"hypocentre\": {\"segment\": 0, \"random\": {\"down_dip_fraction\": [0.5, 0.9]}},\n" > json
  printf "  \"rupture_velocity_m_per_s\": 2700,\n" > json
  printf "  \"medium\": {\"vs_m_per_s\": 3500, \"density_kg_per_m3\": 2700},\n" > json
  printf "  \"function\": {\"fmax_hz\": 6, \"slip_m\": {\"random\": {\"mean_m\": 1.2}},\n" > json
  printf "               \"vm_m_per_s\": {\"per_slip\": 1.4}, \"ts_s\": {\"sqrt_slip\": {\"mean_s\": 2.0}}}\n}\n" > json
  close(json)
}
