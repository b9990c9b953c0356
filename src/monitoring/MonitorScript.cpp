// The script the monitored server runs: read from the standard input of a remote "sh -s", so
// every command inside takes its input from /dev/null and cannot swallow the rest of the script.
// POSIX sh only (dash, BusyBox): no arrays, no "local", no "[[", no "$(( ))" on decimals.
#include "monitoring/ServerMonitor.h"

namespace kol {

namespace {

// Raw string: the backslashes and quotes below are the shell's and awk's own.
constexpr char kScript[] = R"SCRIPT(k=$(uname -s 2>/dev/null </dev/null)
case "$k" in
Linux|Darwin) ;;
*) echo "@@UNSUPPORTED@@ $k"; exit 0 ;;
esac
dfrows() {
{ df -P -k -l 2>/dev/null </dev/null || df -P -k 2>/dev/null </dev/null; } | tail -n +2
}
whorows() {
echo
echo "@@USERS@@ $(who 2>/dev/null </dev/null | wc -l)"
echo "@@WHO@@"
who 2>/dev/null </dev/null | head -n 20
echo "@@END@@"
echo
echo
}
if [ "$k" = Darwin ]; then
echo "@@HOST@@ $(hostname 2>/dev/null </dev/null)"
echo "@@USER@@ $(id -un 2>/dev/null </dev/null)"
echo "@@OS@@ macos||macOS $(sw_vers -productVersion 2>/dev/null </dev/null)"
bt=$(sysctl -n kern.boottime 2>/dev/null </dev/null | awk -F'[ ,]+' 'NR==1 {print $4}')
mem=$(sysctl -n hw.memsize 2>/dev/null </dev/null)
while :; do
echo
echo "@@TICK@@"
top -l 2 -s 1 -n 0 2>/dev/null </dev/null | awk '/^CPU usage/ {l=$0} END {n=split(l,f," "); for (i=2;i<=n;i++) if (f[i] ~ /^idle/) {v=f[i-1]; sub(/%/,"",v); printf "@@CPU@@ %.1f\n", 100-v; exit}}'
vm_stat 2>/dev/null </dev/null | awk -v m="$mem" '/page size of/ {ps=$8} /^Pages free/ {f=$3} /^Pages inactive/ {i=$3} /^Pages speculative/ {s=$3} END {printf "MemTotal: %.0f kB\nMemAvailable: %.0f kB\n", int((m+0)/1024), int(((f+0)+(i+0)+(s+0))*(ps+0)/1024)}'
sysctl -n vm.swapusage 2>/dev/null </dev/null | awk 'function kb(v) {if (v ~ /G$/) return (v+0)*1048576; if (v ~ /M$/) return (v+0)*1024; return v+0} NR==1 {printf "SwapTotal: %.0f kB\nSwapFree: %.0f kB\n", int(kb($3)), int(kb($9))}'
echo
echo "@@LOAD@@ $(sysctl -n vm.loadavg 2>/dev/null </dev/null | tr -d '{}' | awk 'NR==1 {print $1, $2, $3}')"
now=$(perl -MTime::HiRes=time -e 'printf "%.2f", time' 2>/dev/null </dev/null)
[ -n "$now" ] || now=$(date +%s 2>/dev/null </dev/null)
echo "@@UP@@ $(awk -v n="$now" -v b="$bt" 'BEGIN {printf "%.2f", n-b}' </dev/null)"
echo "@@NET@@"
netstat -ibn 2>/dev/null </dev/null | awk '$3 ~ /^<Link/ && $1 ~ /^en[0-9]+[*]?$/ {n=$1; sub(/[*]$/,"",n); print n ": " $(NF-4) " 0 0 0 0 0 0 0 " $(NF-1)}'
echo
echo "@@DF@@"
dfrows
echo
echo "@@MOUNTS@@"
mount 2>/dev/null </dev/null | awk 'c<64 {l=$0; p=index(l," on "); if (p==0) next; q=0; o=0; s=l; while ((j=index(s," (")) > 0) {q=o+j; o=o+j; s=substr(s,j+1)} if (q<=p) next; mp=substr(l,p+4,q-p-4); r=substr(l,q+2); t=r; sub(/[,)].*/,"",t); ro=index(r,"read-only")>0; if (ro || t=="cd9660" || t=="udf") {print t " " (ro ? "ro" : "rw") " " mp; c++}}'
whorows
sleep 1 </dev/null
done
exit 0
fi
h=$(hostname 2>/dev/null </dev/null) || h=$(cat /proc/sys/kernel/hostname 2>/dev/null </dev/null)
echo "@@HOST@@ $h"
echo "@@USER@@ $(id -un 2>/dev/null </dev/null)"
if [ -r /etc/os-release ]; then
a=$(grep -E '^ID=' /etc/os-release 2>/dev/null </dev/null | head -n 1 | cut -d= -f2- | tr -d '"')
b=$(grep -E '^ID_LIKE=' /etc/os-release 2>/dev/null </dev/null | head -n 1 | cut -d= -f2- | tr -d '"')
c=$(grep -E '^PRETTY_NAME=' /etc/os-release 2>/dev/null </dev/null | head -n 1 | cut -d= -f2- | tr -d '"')
echo "@@OS@@ $a|$b|$c"
fi
while :; do
echo
echo "@@TICK@@"
head -n 1 /proc/stat 2>/dev/null </dev/null
grep -E '^(MemTotal|MemAvailable|SwapTotal|SwapFree):' /proc/meminfo 2>/dev/null </dev/null
echo
echo "@@LOAD@@ $(cut -d ' ' -f 1-3 /proc/loadavg 2>/dev/null </dev/null)"
echo "@@UP@@ $(cut -d ' ' -f 1 /proc/uptime 2>/dev/null </dev/null)"
echo "@@NET@@"
tail -n +3 /proc/net/dev 2>/dev/null </dev/null
echo
echo "@@DF@@"
dfrows
echo
echo "@@MOUNTS@@"
awk 'n<64 {m=$2; if (m ~ /^\/(proc|sys|dev|run)(\/|$)/) next; ro=($4 ~ /^ro(,|$)/); if (ro || $3 ~ /^(squashfs|overlay|tmpfs|devtmpfs|ramfs|iso9660|erofs)$/) {print $3 " " (ro ? "ro" : "rw") " " m; n++}}' /proc/mounts 2>/dev/null </dev/null
whorows
sleep 2 </dev/null
done
exit 0)SCRIPT";

} // namespace

// Hands out the text that launch() writes to the client's input. Run remotely, it prints @@HOST@@,
// @@USER@@ and, where known, @@OS@@ once, then loops, each pass going from @@TICK@@ to @@END@@; a
// kernel other than Linux or Darwin gets one @@UNSUPPORTED@@ line and exit code 0. The Darwin
// branch converts its figures to the labels of /proc/meminfo: a swap total of 2.00G is printed as
// 2097152 kB, and available memory is free, inactive and speculative pages times the page size. Of
// the two samples top takes, awk keeps the last, since the first does not cover the second just
// measured.
QByteArray ServerMonitor::script()
{
    // sizeof counts the zero byte that ends the literal, so one is taken off: a literal of three
    // characters has a size of 4 and yields 3 bytes. Without this the remote shell would receive a
    // stray zero byte after the last exit 0. The calculation holds only while kScript is an array;
    // for a pointer, sizeof would give the pointer's own size and cut the script to a few bytes.
    // The constructor copies the text, so the caller may change the result without touching the
    // constant.
    return QByteArray(kScript, sizeof kScript - 1);
}

} // namespace kol
