# Bash completion for kestravol: its options, the values of those that take
# a word, and file names for the input and --plot.
_kestravol() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
  fi
  local options="--smoothing --weights --tol --window --column --column-number --all-columns --key
    --key-number
    --no-header --delimiter --comment --missing --na-values --no-default-na --decimal
    --thousands --format --plot --quiet --version --help"
  local values=
  case $prev in
    --smoothing) values="single none single-stretched converge-stretched" ;;
    --weights) values="equal linear quadratic" ;;
    --missing) values="error nan omit" ;;
    --format) values="table csv json" ;;
    --delimiter) values="comma semicolon tab whitespace" ;;
    --plot)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --tol | --window | --column | --column-number | --key | --key-number | --comment | \
      --na-values | --decimal | --thousands) return ;;
  esac
  if [[ -n $values ]]; then
    COMPREPLY=($(compgen -W "$values" -- "$cur"))
  elif [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _kestravol kestravol
