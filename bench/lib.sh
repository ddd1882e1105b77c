# Shared by the benchmark scripts: a release build, the realistic package,
# and nginx serving it on 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${BENCH_DIR:-$root/build-bench}
mkdir -p "$work"

bench_build() {
  "$root/scripts/deps" >/dev/null
  command -v nginx >/dev/null || { apt-get install -y -qq nginx-light >/dev/null 2>&1 || apt-get install -y -qq nginx >/dev/null; }
  cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARON_TESTS=OFF >/dev/null
  cmake --build "$work/build" -j"$(nproc)" >/dev/null
  publish="$work/build/tools/publish/tessaron-publish"
  transfer="$work/build/bench/bench_transfer"
}

# The realistic package (made once per seed): $pkg_file, $pkg_json, $pkg_size, $pkg_sha, $pkg_files, $pkg_unpacked.
bench_package() {
  local seed=${BENCH_SEED:-1} scale=${BENCH_SCALE:-100}
  local dir="$work/package-$seed-$scale"
  if [ ! -f "$dir/pkg.json" ]; then
    echo "making the realistic package (seed $seed, scale $scale%)..." >&2
    "$work/build/bench/make_package" "$dir/game" "$seed" "$scale" >&2
    mkdir -p "$dir/www"
    "$publish" pack -dir "$dir/game" -exec bin/game -out "$dir/www/game.tar.gz" > "$dir/pkg.json"
  fi
  pkg_dir=$dir
  pkg_file="$dir/www/game.tar.gz"
  pkg_json="$dir/pkg.json"
  pkg_size=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["size"])' "$pkg_json")
  pkg_sha=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["sha256"])' "$pkg_json")
  pkg_files=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["files"])' "$pkg_json")
  pkg_unpacked=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["unpacked_size"])' "$pkg_json")
}

# Starts nginx serving $1 on a free port of 127.0.0.1; sets $web.
bench_nginx() {
  local www=$1 conf="$work/nginx"
  mkdir -p "$conf"
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  cat > "$conf/nginx.conf" <<NGINX
daemon off;
worker_processes 1;
pid $conf/nginx.pid;
error_log $conf/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $conf/tmp;
  proxy_temp_path $conf/tmp;
  fastcgi_temp_path $conf/tmp;
  uwsgi_temp_path $conf/tmp;
  scgi_temp_path $conf/tmp;
  server {
    listen 127.0.0.1:$port;
    root $www;
  }
}
NGINX
  mkdir -p "$conf/tmp"
  nginx -c "$conf/nginx.conf" -p "$conf" &
  nginx_pid=$!
  trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null || true' EXIT
  web="http://127.0.0.1:$port"
  for _ in $(seq 50); do curl -s -o /dev/null "$web/" && break; sleep 0.1; done
}

# Runs a command and prints its wall time in seconds.
seconds_of() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.3f}')"
}

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true; }
