# Boots the eMMC unit twin through the stock loader: fetches it as the
# stock-loader tests do (into CACHE, never installed) and has ispsim boot
# take it. Sourced; the sourcing script sets src (the project's source
# tree) and has sourced unit/lib.sh.

# Exports ISPSIM_U_BOOT and sets boot_options and loader_banner for
# twin_boots.sh; the fetch's output goes to LOG, shown when it fails.
use_stock_loader() {  # CACHE LOG
	# shellcheck source=../isp/tests/stock_loader/stock_loader.sh
	. "$src/isp/tests/stock_loader/stock_loader.sh"
	quietly "$2" "fetching the stock loader (Debian's u-boot-qemu) failed" \
		fetch_stock_loader "$1"
	export ISPSIM_U_BOOT="$stock_loader"
	boot_options="--loader u-boot"
	loader_banner="U-Boot 20"
}
