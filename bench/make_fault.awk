# A fault's description for the export's benchmark: one segment of
# COLUMNS x ROWS subfaults (default 400 x 250, 100,000) whose slip varies
# from subfault to subfault, written as FOLDER/fault.json and its slip grid
# FOLDER/slip.csv. With -v map=1, a slip map as published ones are: its
# first and last tenth of columns without slip (a fifth of the subfaults),
# and its vm tied to the slip ("vm_m_per_s": {"per_slip": 1.6}) instead of
# one vm. With -v medium=1, the segment 0.1 km a subfault (40 x 25 km at the
# default size), in layers (vs 2000, 3000 and 3500 m/s from 0, 4 and 10 km)
# with the rupture speed from the medium, 0.8 of the local vs with the
# shallow reduction. Run:
# awk -v folder=DIR [-v columns=N -v rows=M] [-v map=1] [-v medium=1] -f make_fault.awk
BEGIN {
  if (columns == "") columns = 400
  if (rows == "") rows = 250
  edge = map ? int(columns / 10) : 0
  length_km = medium ? columns / 10 : columns / 2
  width_km = medium ? rows / 10 : rows / 5
  grid = folder "/slip.csv"
  for (j = 0; j < rows; j++) {
    line = ""
    for (i = 0; i < columns; i++) {
      # A broad asperity on a background, with a small ripple: every value its own.
      x = (i - 0.375 * columns) / columns
      y = (j - 0.48 * rows) / rows
      v = 0.3 + 1.5 * exp(-(x * x / 0.05 + y * y / 0.05)) + 0.001 * ((i * 7 + j * 13) % 97)
      if (i < edge || i >= columns - edge) v = 0
      line = line (i ? "," : "") sprintf("%.4f", v)
    }
    print line > grid
  }
  close(grid)
  json = folder "/fault.json"
  printf "{\n  \"segments\": [{\n" > json
  printf "    \"top_centre\": {\"lon\": -118.0, \"lat\": 34.0}, \"top_depth_km\": 0.5,\n" > json
  printf "    \"strike\": 90, \"dip\": 60, \"rake\": 90,\n" > json
  printf "    \"length_km\": %g, \"width_km\": %g,\n", length_km, width_km > json
  printf "    \"subfaults_along_strike\": %d, \"subfaults_down_dip\": %d,\n", columns, rows > json
  printf "    \"slip_m\": {\"grid\": \"slip.csv\"}\n  }],\n" > json
  printf "  \"hypocentre\": {\"segment\": 0, \"along_strike_km\": %g, \"down_dip_km\": %g},\n",
         -length_km / 5, width_km * 5 / 12 > json
  if (medium) {
    printf "  \"rupture_velocity\": {\"fraction_of_local_vs\": 0.8, \"shallow\": {}},\n" > json
    printf "  \"medium\": {\"layers\": [\n" > json
    printf "    {\"top_km\": 0, \"vs_m_per_s\": 2000, \"density_kg_per_m3\": 2400},\n" > json
    printf "    {\"top_km\": 4, \"vs_m_per_s\": 3000, \"density_kg_per_m3\": 2600},\n" > json
    printf "    {\"top_km\": 10, \"vs_m_per_s\": 3500, \"density_kg_per_m3\": 2700}]},\n" > json
  } else {
    printf "  \"rupture_velocity_m_per_s\": 2700,\n" > json
    printf "  \"medium\": {\"vs_m_per_s\": 3500, \"density_kg_per_m3\": 2700},\n" > json
  }
  vm = map ? "{\"per_slip\": 1.6}" : "1.6"
  printf "  \"function\": {\"fmax_hz\": 6, \"vm_m_per_s\": %s, \"ts_s\": 2.0}\n}\n", vm > json
  close(json)
}
