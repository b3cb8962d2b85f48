# bash completion for quarnel

_quarnel() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case ${prev,,} in
    -ab | --autobootsector | -img | --imagefile)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null
      return
      ;;
    -chs | --geometry)
      mapfile -t COMPREPLY < <(compgen -W '128,16,63 1024,16,63' -- "$cur")
      return
      ;;
  esac
  # Options match in any letter case, as the program matches them.
  local option
  COMPREPLY=()
  for option in -chs -ab -img -d -n -y -h --geometry --autobootsector --imagefile --default \
    --no --yes --help; do
    [[ $option == "${cur,,}"* ]] && COMPREPLY+=("$option")
  done
}
complete -F _quarnel quarnel
