#!/usr/bin/env bash
# Makes the figures of docs/model-behaviour.md with the laboratory: runs the
# recipes beside this script and copies the figures the page shows into
# docs/figures/. Needs a release build (scripts/run-examples makes one) and
# gnuplot.
#   docs/model-behaviour/make-figures.sh        results in out/model-behaviour/
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../.."
lab="$root/build/release/bin/tervalin-lab"
out="$root/out/model-behaviour"
figures="$root/docs/figures"
mkdir -p "$out" "$figures"

# A recipe whose tests stop where the model cannot follow ends with exit
# code 2; that is what the page shows.
run() { "$lab" run "$here/$1.toml" -o "$out/$1" --no-progress "${@:2}" || [ $? -eq 2 ]; }

run softening-band
# The stalled consolidation in the (σ′h, σ′v) plane and in q–p′.
"$lab" plot "$out/softening-band/isotropic-consolidation.csv" --columns sigma_xx sigma_yy p q \
  --stage 1 -o "$out/softening-band/stall"
cp "$out/softening-band/stall.png" "$figures/model-behaviour-softening-band.png"
run k0-extension
cp "$out/k0-extension/series-stress-paths.png" "$figures/model-behaviour-k0-extension.png"
run stress-level
cp "$out/stress-level/series-triaxial.png" "$figures/model-behaviour-stress-level.png"
"$lab" sweep "$here/stepsize.toml" --param StepSize --values 1,4,16,64 -o "$out/stepsize" \
  --no-progress
cp "$out/stepsize/ciu.png" "$figures/model-behaviour-stepsize.png"
echo "make-figures: figures in $figures, results in $out"
