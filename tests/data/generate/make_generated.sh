#!/bin/sh
# Re-creates every file marked "generated" in SOURCES.md, in place.
# Written for this collection. Needs Debian packages: sox, vorbis-tools,
# libjpeg-turbo-progs, python3. Run from anywhere: sh tests/data/generate/make_generated.sh
# Inputs it uses: xm/PanSustainRelease.xm, jpeg/testorig.jpg, jpeg/testorig.ppm,
# and (for the XI files) the XM files named below, which are NOT all in this
# folder: pass LIBXMP=/path/to/a/libxmp/checkout to rebuild xi/ as well.
set -eu
T=$(cd "$(dirname "$0")/.." && pwd)
cd "$T"
tmp=$(mktemp -d)

# xm: sample data ending early (last 10 bytes cut)
head -c -10 xm/PanSustainRelease.xm > xm/gen_truncated_sample_data.xm

# xm, mod: songs of our own in place of third-party songs without a licence
python3 generate/make_songs.py .

# wav: smpl-chunk loop files
python3 generate/make_smpl_wav.py wav

# aiff / aiff-c (sox 14.4.2; -D = no dither, so output is repeatable)
sox -D -n -r 44100 -c 2 -b 24 --comment "" aiff/gen_stereo_24bit.aiff synth 0.25 sine 440 sine 660
sox -D -n -r 48000 -c 1 -e floating-point -b 32 aiff/gen_aifc_fl32_mono.aifc synth 0.25 sine 440
sox -D -n -r 22050 -c 2 -e signed-integer -b 16 aiff/gen_aifc_none_16bit_stereo.aifc synth 0.25 sine 440 sine 550

# ogg vorbis (oggenc from vorbis-tools 1.4.2, fixed serial numbers)
sox -D -n -r 44100 -c 2 -b 16 "$tmp/st.wav" synth 2 sine 440 sine 660 fade 0.05 2 0.05 gain -3
sox -D -n -r 48000 -c 1 -b 16 "$tmp/mono.wav" synth 1 sine 300-3000 fade 0.05 1 0.05 gain -3
oggenc -Q -q 4 --serial 12345 -t "stereo test tone" -a "generated" \
  -c "COMMENT=440 Hz left, 660 Hz right" -o ogg/gen_stereo_44100_q4.ogg "$tmp/st.wav"
oggenc -Q -q 0 --serial 54321 -t "Sweep – UTF-8 ünïcödé title" \
  -o ogg/gen_mono_48000_q0_sweep.ogg "$tmp/mono.wav"

# jpeg (libjpeg-turbo 2.1.5 tools)
jpegtran -progressive -copy none jpeg/testorig.jpg > jpeg/gen_testorig_jpegtran_progressive.jpg
cjpeg -quality 85 -progressive jpeg/testorig.ppm > jpeg/gen_progressive_q85.jpg
cjpeg -quality 75 -grayscale jpeg/testorig.ppm > jpeg/gen_grayscale.jpg
cjpeg -quality 90 -sample 1x1 -restart 2 jpeg/testorig.ppm > jpeg/gen_444_restart2.jpg
cjpeg -quality 75 -sample 2x1 -optimize jpeg/testorig.ppm > jpeg/gen_422_optimized.jpg

# xi: instruments extracted from XM files of libxmp's test-dev tree
if [ -n "${LIBXMP:-}" ]; then
  X="$LIBXMP/test-dev"
  python3 generate/xm2xi.py "$X/data/ft2_instrument_fade_update.xm" 1 xi/ft2_instrument_fade_update_ins01.xi
  python3 generate/xm2xi.py "$X/openmpt/xm/SampleChange.xm" 2 xi/SampleChange_ins02.xi
  python3 generate/xm2xi.py "$X/openmpt/xm/PanSustainRelease.xm" 1 xi/PanSustainRelease_ins01.xi
  python3 generate/xm2xi.py "$X/data/bidi_sync.xm" 2 xi/bidi_sync_ins02.xi
  python3 generate/xm2xi.py "$X/data/ft2_note_range.xm" 1 xi/ft2_note_range_ins01.xi
fi
rm -rf "$tmp"
