# Sourced by the bench scripts: what else the machine did while a row ran.
# steal_mark, then steal_since: the share of CPU time in between that the
# hypervisor gave to other machines (steal). Multi-core rows slow down first
# when it is high; a row is only worth comparing with rows of low steal.
steal_mark() {
  local _c u n s i w q sq st _rest
  read -r _c u n s i w q sq st _rest < /proc/stat
  STEAL0=$st
  TOTAL0=$((u + n + s + i + w + q + sq + st))
}
steal_since() {
  local _c u n s i w q sq st _rest
  read -r _c u n s i w q sq st _rest < /proc/stat
  awk -v a=$((st - STEAL0)) -v b=$((u + n + s + i + w + q + sq + st - TOTAL0)) \
    'BEGIN { printf "%.0f%%", (b > 0 ? 100 * a / b : 0) }'
}
