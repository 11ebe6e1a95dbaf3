# The unit's user space, checked by /sbin/init (which sources this file for
# its check and say): the MCU service stand-in starts, hmi_main starts on
# Qt's offscreen platform, tells the MCU it is ready and, once the services
# have started, sends its heartbeat, having found its runtime folder; the
# boot animation is stopped through libsplashctl. Both services keep running
# after the checks, as after a unit's start-up (a shell on the console finds
# them); powering off ends them.
export QT_QPA_PLATFORM=offscreen
export QT_QPA_PLATFORM_PLUGIN_PATH=/usr/lib/qt5/plugins/platforms
export HMI_SETTINGS_DIR=/tmp/hmi HMI_MCU_LOCAL_PATH=/tmp/hmi_mcu_socket
mcu_log=/tmp/mcu_service.log
hmi_log=/tmp/hmi_main.log

# Waits up to 180 s for a line of the MCU service's log that holds TEXT and
# prints its line number.
wait_for_record() {
	tries=0
	while [ $tries -lt 1800 ]; do
		number=$(grep -n -m 1 -F "$1" "$mcu_log" | cut -d: -f1)
		[ -n "$number" ] && echo "$number" && return 0
		sleep 0.1
		tries=$((tries + 1))
	done
	return 1
}

# the service asks for the versions as soon as the application connects;
# it says "ready" on the pipe once its socket listens, and a service that
# ends before that closes the pipe without it
mkfifo /tmp/mcu_service.ready
mcu_service --send normal:13080:0:0 --ready-fd 3 3> /tmp/mcu_service.ready > "$mcu_log" 2>&1 &
mcu_ready=""
read -r mcu_ready < /tmp/mcu_service.ready || true
if [ "$mcu_ready" = ready ]; then
	check mcu_service ok "listening"
	stage services
else
	check mcu_service fail "ended before it listened: $(tail -n 3 "$mcu_log")"
fi

hmi_main > "$hmi_log" 2>&1 &
if ready=$(wait_for_record "recv normal msg=12 p1=17 p2=2"); then
	stage hmi_main-ready
	check hmi_ready ok "hmi_main told the MCU it is ready"
else
	check hmi_ready fail "no ready record; hmi_main: $(tail -n 3 "$hmi_log")"
fi
if beat=$(wait_for_record "recv normal msg=12 p1=190 p2=0") && [ "$beat" -gt "${ready:-0}" ]; then
	check heartbeat ok "the heartbeat came after the ready record"
else
	check heartbeat fail "no heartbeat after the ready record; hmi_main: $(tail -n 3 "$hmi_log")"
fi
# Qt warns on hmi_main's output when XDG_RUNTIME_DIR (made by init) is
# missing or not private to its user
if warning=$(grep -m 1 '^QStandardPaths:' "$hmi_log"); then
	check runtime_dir fail "$warning"
elif [ "$(ls -ld "$XDG_RUNTIME_DIR" | cut -c1-10)" != drwx------ ]; then
	check runtime_dir fail "$(ls -ld "$XDG_RUNTIME_DIR")"
else
	check runtime_dir ok "hmi_main took $XDG_RUNTIME_DIR (mode 0700) without a warning"
fi
if splashctl_c_caller > /tmp/splash.log 2>&1; then
	check splash ok "anm_logo_stop_pe through libsplashctl and the IPC stand-in"
else
	check splash fail "$(tail -n 3 /tmp/splash.log)"
fi
