#!/bin/bash
# The chat tab against a real `tallyport serve` on loopback: two members chat through the API
# (a mention, a reply, text beyond the BMP), then chat_bench signs in under Xvfb as the
# administrator and writes the tab once the messages have arrived.
#   bench/chat_server_flow.sh [BUILD_DIR] [PNG]
set -e
B=${1:-build}; B=$(cd "$B" && pwd)
D=$(mktemp -d)
PORT=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
$B/tallyport --data-dir $D/team serve --bind 127.0.0.1:$PORT > $D/serve.log 2>&1 &
SP=$!
trap "kill $SP" EXIT
URL=http://127.0.0.1:$PORT
for i in $(seq 100); do [ -s $D/team/bootstrap-admin.txt ] && curl -sf -o /dev/null -H "Authorization: Bearer $(python3 -c "import json;print(json.load(open('$D/team/bootstrap-admin.txt'))['token'])")" $URL/api/me && break; sleep 0.2; done
ADMIN=$(python3 -c "import json;print(json.load(open('$D/team/bootstrap-admin.txt'))['token'])")
BO=$(curl -sf -H "Authorization: Bearer $ADMIN" -H 'Content-Type: application/json' -d '{"name":"Bo Responder","role":"reviewer"}' $URL/api/users | python3 -c 'import json,sys;d=json.load(sys.stdin);print(d["token"]);open("'$D'/bo_id","w").write(d["user"]["id"])')
BOID=$(cat $D/bo_id)
send() { # token body reply mentions
  python3 - "$1" "$2" "$3" "$4" <<PY
import json,sys,uuid,urllib.request
tok,body,reply,mentions=sys.argv[1:]
req={"client_message_id":str(uuid.uuid4()),"body":body,"workflow_id":None,"indicator_id":None,
     "reply_to":int(reply) if reply else None,"agent_id":None,
     "mention_user_ids":[m for m in mentions.split(",") if m]}
r=urllib.request.Request("$URL/api/chat/messages",data=json.dumps(req).encode(),
  headers={"Authorization":"Bearer "+tok,"Content-Type":"application/json"})
print(json.load(urllib.request.urlopen(r))["message"]["id"])
PY
}
Q=$(send $ADMIN "Bo, can you check the beacon to login.evil-example.com? 🚨 It came back after the sinkhole." "" "$BOID")
send $BO "On it. Proxy logs show 14 hosts calling back since 09:12 UTC; 域名 resolved via 203.0.113.7." "$Q" ""
send $BO $'Blocklist request:\n- login.evil-example.com\n- cdn.bad.example\nThread continues in the case.' "" ""
send $ADMIN "Approved. Résumé of actions goes into the case notes; 𠮟 characters beyond the BMP survive." "" ""

xvfb-run -a -s "-screen 0 1600x1000x24" $B/chat_bench --server $URL --token $ADMIN --screenshot ${2:-chat-server.png}
echo "wrote ${2:-chat-server.png}"
