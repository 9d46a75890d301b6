# Sourced by the listing benchmarks once WORK is set: a configuration of one
# context for the emulator's key in a home directory of its own, and the jq
# program that builds the wide table from a saved answer.
REGION=cn-lakeside
KEY=AKIDbench
SECRET=bench-secret
export HOME="$WORK/home"
mkdir -p "$HOME/.kelp"
cat >"$HOME/.kelp/config" <<CONFIG
contexts:
- name: bench
  region-id: $REGION
  access-key-id: $KEY
  access-key-secret: $SECRET
current-context: bench
CONFIG

JQ_TABLE='["KELP ID","KELP NAME","CREATED","STATUS","IP","RG ID","VPC ID","SG ID","VSW ID"], (.VirtualNodes[] | [.VirtualNodeId, .VirtualNodeName, .CreationTime, .Status, .IntranetIp, .ResourceGroupId, .VpcId, .VirtualNodeSecurityGroupId, .VirtualNodeVSwitchId]) | @tsv'
