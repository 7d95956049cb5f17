#!/bin/bash
# A campaign of 100 realisations of fault.json as a Slurm job array, one
# realisation a task, into the folder runs/ beside this script:
#   jobid=$(sbatch --parsable slurm.sh)
#   sbatch --dependency=afterok:"$jobid" --wrap \
#     'sliptf-export --fault fault.json --realisations 100 --output runs'
# The second job writes runs/manifest.csv, taking each task's file as the
# campaign's own once it has made it again and found it the same bytes, and
# writes any realisation whose task failed.
#SBATCH --job-name=sliptf-campaign
#SBATCH --array=1-100
#SBATCH --cpus-per-task=4
#SBATCH --time=00:10:00
set -euo pipefail
mkdir -p runs
sliptf-export --fault fault.json --realisation "$SLURM_ARRAY_TASK_ID" --threads 4 \
  --output "runs/realisation-$(printf %04d "$SLURM_ARRAY_TASK_ID").srf"
