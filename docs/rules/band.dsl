# Speaks once a symbol leaves the band between two prices, whichever way it goes.
low = "if {{symbol}} last < {{low}}: {{on_low|say {{symbol}} fell below {{low}}}}"
high = "if {{symbol}} last > {{high}}: {{on_high|say {{symbol}} rose above {{high}}}}"
flow band: low | high
start: band
